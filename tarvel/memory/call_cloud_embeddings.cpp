/*
 * Sends a batch of texts to the cloud embeddings endpoint in one POST and turns the answer into
 * vectors of doubles. The answer passes a chain of checks: transport, status, JSON syntax, the
 * "ok" field, the shape of "vectors", then each vector. The first check that fails ends the call
 * with an empty list, so callers see no exception from the request or from parsing, and cannot
 * tell a failure from an answer without vectors except through the log.
 */
#include <chrono>
#include <cmath>
#include <exception>

#include "tarvel/core/core.h"
#include "tarvel/memory/memory.h"
#include "common/http_client/http_client.h"
#include "common/json/json.h"
#include "common/log.h"
#include "common/text/code_points.h"
#include "common/text/utf8_decode.h"

namespace irvo::memory {
namespace {

constexpr std::chrono::seconds kEmbeddingsTimeout{20};
constexpr std::size_t kStatusBodyChars = 500;
constexpr std::size_t kJsonBodyChars = 200;

// The name a Python reader gives the type of a decoded JSON value.
std::string type_name(const Json& value) {
    switch (value.type()) {
        case Json::value_t::null:
            return "NoneType";
        case Json::value_t::boolean:
            return "bool";
        case Json::value_t::number_integer:
        case Json::value_t::number_unsigned:
            return "int";
        case Json::value_t::number_float:
            return "float";
        case Json::value_t::string:
            return "str";
        case Json::value_t::array:
            return "list";
        case Json::value_t::object:
            return "dict";
        default:
            return "bytes";
    }
}

// The numbers of one received vector, or nothing when it is not a list of finite numbers.
std::optional<Embedding> numbers_of(const Json& item) {
    if (!item.is_array()) {
        return std::nullopt;
    }
    Embedding vector;
    vector.reserve(item.size());
    for (const Json& element : item) {
        // Integers count as numbers and are widened to double, while true, null and strings reject
        // the whole vector.
        if (!element.is_number() || !std::isfinite(element.get<double>())) {
            return std::nullopt;
        }
        vector.push_back(element.get<double>());
    }
    return vector;
}

}  // namespace

std::vector<Embedding> call_cloud_embeddings(const std::vector<std::string>& texts,
                                             const std::function<bool()>& cancelled) {
    Json texts_json = Json::array();
    for (const std::string& text : texts) {
        // JSON text has to be valid UTF-8, so malformed bytes are replaced before the text goes
        // into the body.
        texts_json.push_back(decode_utf8_replace(text));
    }
    const Json body{{"texts", std::move(texts_json)}};

    // Declared outside the try block because the checks below read it; both handlers return, so it
    // holds a value from there on.
    std::optional<core::CloudAnswer> response;
    try {
        core::CloudCallOptions options(kEmbeddingsTimeout);
        options.cancelled = cancelled;
        response = core::cloud_call("POST", core::kCloudEmbeddingsPath, body, options);
    } catch (const HttpClientError& error) {
        // Cancelling is the caller's own choice, so it ends the call without an error in the log.
        if (error.kind() != HttpClientError::Kind::Cancelled) {
            log_line(std::string("ERROR calling cloud embeddings: ") + error.what());
        }
        return {};
    } catch (const std::exception& error) {
        log_line(std::string("ERROR calling cloud embeddings: ") + error.what());
        return {};
    }

    // Other success codes, such as 204, are refused too. The logged body is cut by code points,
    // which keeps a multi-byte character whole.
    if (response->status() != 200) {
        log_line("ERROR cloud embeddings status: " + std::to_string(response->status()) + " " +
                 cp_prefix(response->text(), kStatusBodyChars));
        return {};
    }

    Json answer;
    try {
        answer = response->json();
    } catch (const std::exception& error) {
        log_line(std::string("ERROR parsing cloud embeddings JSON: ") + error.what() + " " +
                 cp_prefix(response->text(), kJsonBodyChars));
        return {};
    }

    if (!answer.is_object() || json_is_empty(answer, "ok")) {
        log_line("ERROR cloud embeddings payload: " + log_preview(py_str(answer), kJsonBodyChars));
        return {};
    }
    // This exit writes no log line, unlike the malformed answers handled around it.
    if (json_is_empty(answer, "vectors")) {
        return {};
    }
    const Json& vectors = answer["vectors"];
    if (!vectors.is_array()) {
        log_line("ERROR cloud embeddings 'vectors' is not a list: " + type_name(vectors));
        return {};
    }

    std::vector<Embedding> result;
    result.reserve(vectors.size());
    for (std::size_t i = 0; i < vectors.size(); ++i) {
        std::optional<Embedding> vector = numbers_of(vectors[i]);
        // One bad vector discards the whole batch. Skipping it would shift the rest: without
        // vector 1 of 3, vector 2 would land at index 1 and no longer line up with its place in
        // the answer.
        if (!vector) {
            log_line("ERROR cloud embeddings vector " + std::to_string(i) +
                     " is not a list of numbers: " + type_name(vectors[i]));
            return {};
        }
        result.push_back(std::move(*vector));
    }
    return result;
}

}  // namespace irvo::memory
