/*
 * Turns a route's declared inputs into values on the Request. check_params sends each declaration
 * to a branch by its source, where helpers either yield a value or append an item to one shared
 * error array. Undeclared path values and the form's plain fields are copied afterwards, and the
 * array is thrown last, so the client hears of the misfits together. Values are stored as they are
 * checked, so a request whose check threw may already hold some of them.
 */
#include "common/http/param_check.h"

#include <set>
#include <utility>

#include "common/http/ascii.h"
#include "common/http/http_error.h"
#include "common/http/validation.h"

namespace irvo {
namespace {

using nlohmann::ordered_json;
namespace v = validation;

// Text passes through as a JSON string and adds no error. An empty result tells the caller to
// store nothing.
std::optional<ordered_json> convert(ParamType type, const std::string& raw, const ordered_json& loc,
                                    ordered_json& errors) {
    const ordered_json input = raw;
    switch (type) {
        case ParamType::integer:
            return v::to_integer(input, loc, errors);
        case ParamType::number:
            return v::to_number(input, loc, errors);
        case ParamType::boolean:
            return v::to_boolean(input, loc, errors);
        case ParamType::text:
            break;
    }
    return input;
}

// The last of several equal keys wins: for "?a=1&a=2" the loop ends with "2". Keys are compared
// exactly, letter case included.
std::optional<std::string> last_query_value(const Request& request, const std::string& name) {
    std::optional<std::string> found;
    for (const auto& [key, value] : request.query()) {
        if (key == name) {
            found = value;
        }
    }
    return found;
}

// An optional input: its converted value, its default, or a "missing" error.
void take_optional(const Param& param, const std::optional<std::string>& raw, const ordered_json& loc, Request& request,
                   ordered_json& errors) {
    if (!raw) {
        // The default is stored as declared, without going through convert, so param.type is not
        // enforced on it.
        if (param.fallback) {
            request.set_param(param.name, *param.fallback);
        } else {
            errors.push_back(v::missing(loc));
        }
        return;
    }
    if (auto value = convert(param.type, *raw, loc, errors)) {
        request.set_param(param.name, std::move(*value));
    }
}

// The body as the declared JSON object or record, moved out of `body`; null after an error.
ordered_json check_json_body(const Param& param, BodyInput& body, ordered_json& errors) {
    const ordered_json loc = ordered_json::array({"body"});
    // Tested before the value, so that a body that could not be parsed is reported as that and not
    // as missing.
    if (body.json_error) {
        errors.push_back(*body.json_error);
        return nullptr;
    }
    // A body that is the JSON literal null counts as no body, so it gets the "missing" item rather
    // than a type error.
    if (!body.value || body.value->is_null()) {
        errors.push_back(v::missing(loc));
        return nullptr;
    }
    if (param.source == Param::Source::model_body) {
        return check_model(*param.model, *body.value, loc, errors);
    }
    // Raw text that was not sent as JSON arrives as a string value, so it is refused here just as
    // an array or a number is.
    if (!body.value->is_object()) {
        errors.push_back(v::error_item("dict_type", loc, "Input should be a valid dictionary", *body.value));
        return nullptr;
    }
    return std::move(*body.value);
}

}  // namespace

void check_params(const std::vector<Param>& params, const PathValues& path_values, BodyInput body, Request& request) {
    ordered_json errors = ordered_json::array();
    std::set<std::string, std::less<>> declared_paths;
    for (const Param& param : params) {
        switch (param.source) {
            case Param::Source::path: {
                // Recorded before the lookup and the conversion, so that a value that fails to
                // convert is not stored as raw text by the loop over path_values below.
                declared_paths.insert(param.name);
                const auto found = path_values.find(param.name);
                if (found == path_values.end()) {
                    errors.push_back(v::missing(ordered_json::array({"path", param.name})));
                } else if (auto value =
                               convert(param.type, found->second, ordered_json::array({"path", param.name}), errors)) {
                    request.set_param(param.name, std::move(*value));
                }
                break;
            }
            case Param::Source::query:
                take_optional(param, last_query_value(request, param.name), ordered_json::array({"query", param.name}),
                              request, errors);
                break;
            case Param::Source::header:
                take_optional(param, request.header(param.name),
                              ordered_json::array({"header", ascii_lower(param.name)}), request, errors);
                break;
            case Param::Source::json_body:
            case Param::Source::model_body:
                // After an error this stores null, which no handler gets to see because the error
                // array is thrown at the end.
                request.set_body(check_json_body(param, body, errors));
                break;
            case Param::Source::upload: {
                // An upload takes one file: a form that holds more is refused whole rather than
                // stored in part.
                if (body.form && body.form->files.size() > 1) {
                    // Thrown at once, so items already gathered in errors are not reported with
                    // it.
                    throw HttpError(422, "An upload takes one file, and this request holds " +
                                             std::to_string(body.form->files.size()) +
                                             ": send each file in a request of its own. Nothing was stored.");
                }
                bool found = false;
                if (body.form) {
                    // At most one file is left at this point, so the search only decides whether
                    // it came under the declared field. A file sent under another name is passed
                    // over and the declared one is reported missing.
                    for (auto it = body.form->files.rbegin(); it != body.form->files.rend(); ++it) {
                        if (it->first == param.name) {
                            request.add_upload(param.name, std::move(it->second));
                            found = true;
                            break;
                        }
                    }
                }
                if (!found) {
                    errors.push_back(v::missing(ordered_json::array({"body", param.name})));
                }
                break;
            }
        }
    }
    for (const auto& [name, value] : path_values) {
        // Without this test the raw text would replace the converted value: an integer 7 would
        // turn back into "7".
        if (!declared_paths.contains(name)) {
            request.set_param(name, value);
        }
    }
    if (body.form) {
        // Fields are taken in form order and set_form_value overwrites, so the last of several
        // equal names stays.
        for (auto& [name, value] : body.form->fields) {
            request.set_form_value(name, std::move(value));
        }
    }
    if (!errors.empty()) {
        throw RequestValidationError(std::move(errors));
    }
}

}  // namespace irvo
