#include <sys/stat.h>

#include <stdexcept>

#include "tarvel/projects/projects.h"
#include "tarvel/routing/routing.h"
#include "common/http/http_error.h"
#include "common/process/process.h"
#include "common/text/parse_int.h"
#include "common/text/utf8_decode.h"
#include "common/text/white_space.h"

namespace irvo::routing {
namespace {

// The longest output line kept; the rest of a longer line (a huge minified line) is dropped.
constexpr std::size_t kMaxLineBytes = 1024 * 1024;

// Reads rg's output as it arrives: lines "<path>\0<number>:<text>" ("--null", so a path may hold
// ":"), split at line feeds only. Stops after `max_hits` lines.
class HitReader {
public:
    HitReader(std::string root, std::int64_t max_hits) : root_(std::move(root)), max_hits_(max_hits) {}

    // False once enough lines have been taken.
    bool feed(std::string_view bytes) {
        while (!bytes.empty()) {
            const std::size_t end = bytes.find('\n');
            const std::string_view piece = bytes.substr(0, end);
            if (line_.size() < kMaxLineBytes) {
                line_.append(piece.substr(0, kMaxLineBytes - line_.size()));
            }
            if (end == std::string_view::npos) return true;
            bytes.remove_prefix(end + 1);
            if (!take_line()) return false;
        }
        return true;
    }

    // Takes a last line that had no line feed.
    void finish() {
        if (!line_.empty() && taken_ < max_hits_) take_line();
    }

    Json& hits() { return hits_; }

private:
    bool take_line() {
        parse(line_);
        line_.clear();
        return ++taken_ < max_hits_;
    }

    void parse(std::string_view line) {
        const std::size_t nul = line.find('\0');
        if (nul == std::string_view::npos) return;
        const std::string_view path = line.substr(0, nul);
        const std::string_view rest = line.substr(nul + 1);
        const std::size_t colon = rest.find(':');
        if (colon == std::string_view::npos) return;
        const std::optional<std::int64_t> number = try_parse_int(rest.substr(0, colon));
        if (!number || !path.starts_with(root_) || path.size() <= root_.size()) return;
        hits_.push_back({{"rel_path", decode_utf8_replace(path.substr(root_.size()))},
                         {"line", *number},
                         {"text", trim(decode_utf8_replace(rest.substr(colon + 1)))}});
    }

    const std::string root_;  // the root's path and "/"
    const std::int64_t max_hits_;
    std::string line_;
    std::int64_t taken_ = 0;
    Json hits_ = Json::array();
};

}  // namespace

Json api_projects_search(const ProjectSearchIn& request) {
    return api_projects_search(request, kProjectSearchTimeout);
}

Json api_projects_search(const ProjectSearchIn& request, std::chrono::milliseconds timeout) {
    const std::filesystem::path root = projects::_project_root_dir(request.project_id);
    struct stat info {};
    if (::stat(root.c_str(), &info) != 0) {
        throw HttpError(404, "project files root not found");
    }
    HitReader reader(root.string() + "/", request.max_hits);
    // A query holding NUL cannot be passed to a program, and no line rg reports can hold one.
    if (request.query.find('\0') == std::string::npos) {
        ProcessSpec spec;
        spec.argv = {"rg",       "--line-number", "--no-heading",     "--null", "--fixed-strings", "--glob",
                     "!.git/**", "--glob",        "!node_modules/**", "--",     request.query,     root.string()};
        spec.timeout = timeout;
        spec.output_cap = kChildMessageBytes;  // its messages, which are dropped
        spec.on_stdout = [&reader](std::string_view bytes) { return reader.feed(bytes); };
        const ProcessResult run = run_process(spec);
        switch (run.outcome) {
            case ProcessOutcome::NotFound:
                throw HttpError(500, "rg not installed");
            case ProcessOutcome::TimedOut:
                throw HttpError(408, "search timed out");
            case ProcessOutcome::NotExecutable:
            case ProcessOutcome::StartFailed:
                throw std::runtime_error(run.error);
            default:
                reader.finish();
        }
    }
    Json& hits = reader.hits();
    const std::size_t count = hits.size();
    return {{"ok", true}, {"query", request.query}, {"hits", std::move(hits)}, {"hit_count", count}};
}

}  // namespace irvo::routing
