#pragma once

// The texts by which a failure is reported to a user or in a log line.

#include <exception>
#include <string>
#include <string_view>

namespace irvo {

class HttpError;

// The failure's type name, with its namespaces: "std::runtime_error", "irvo::HttpError".
std::string failure_kind(const std::exception& failure);

// What the failure itself says: for an HttpError its status and detail ("400: message is
// required"), for any other failure its message.
std::string error_text(const std::exception& failure);

// A failure as the log lines show it: its kind and its message, "<kind>: <message>"
// ("std::runtime_error: connection lost").
std::string describe_failure(const std::exception& failure);

// The failure's kind followed by its details in parentheses, for log lines:
// "HttpError(status_code=400, detail='Cloud API key is not configured.')" or
// "runtime_error('connection lost')".
std::string debug_text(const std::exception& failure);

// What a client is told when a write failed for want of room: "no space left on the disk".
inline constexpr const char* kDiskFullText = "no space left on the disk";

// True when the failure is a write refused because the disk is full (a std::system_error, a
// std::filesystem::filesystem_error included, whose code is ENOSPC).
bool is_disk_full(const std::exception& failure);

// What a client is told of a failed write to the disk, for the route to throw: 507 "no space left
// on the disk" (kDiskFullText) for a full disk; otherwise 500 "<what> could not be written: <why>.",
// followed by " <outcome>" when one is given ("The attachments could not be written: Permission
// denied. Nothing of the message was stored."). <why> is the failure's own text, its bytes that are
// not UTF-8 replaced.
HttpError unwritten_answer(std::string_view what, const std::exception& failure, std::string_view outcome = {});

}  // namespace irvo
