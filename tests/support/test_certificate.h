#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "common/process/process.h"

namespace irvo::test {

// Makes a self-signed certificate for `common_name` (also its IP subject alternative name when it
// is an address) with its key, as <folder>/<name>.pem and <folder>/<name>.key. The certificate is
// its own authority: name it as the certificate bundle (SSL_CERT_FILE) to trust it.
inline void make_test_certificate(const std::filesystem::path& folder, const std::string& name,
                                  const std::string& common_name) {
    ProcessSpec spec;
    spec.argv = {"openssl",
                 "req",
                 "-x509",
                 "-newkey",
                 "ec",
                 "-pkeyopt",
                 "ec_paramgen_curve:prime256v1",
                 "-nodes",
                 "-keyout",
                 (folder / (name + ".key")).string(),
                 "-out",
                 (folder / (name + ".pem")).string(),
                 "-days",
                 "2",
                 "-subj",
                 "/CN=" + common_name};
    spec.timeout = std::chrono::seconds(30);
    const ProcessResult result = run_process(spec);
    ASSERT_TRUE(result.ok()) << result.error << result.stderr_text;
}

}  // namespace irvo::test
