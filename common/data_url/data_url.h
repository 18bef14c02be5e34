#pragma once

// Data URLs (RFC 2397): "data:[<media type>][;<name>=<value>]*[;base64],<data>". Every reader of
// a data URL's bytes reads them here.

#include <cstddef>
#include <string>
#include <string_view>

namespace irvo {

// Why the bytes of a data URL cannot be read.
enum class DataUrlFault {
    kNone,
    kNoComma,    // no "," ends the header
    kBadEscape,  // a "%" that two hexadecimal digits do not follow
    kNotBase64,  // marked Base64 but not Base64 (see read_data_url)
};

// A data URL's header and the bytes its data stands for.
struct DataUrl {
    std::string_view header;  // the text before the first ",", as written (a view into the URL)
    std::string bytes;        // empty when `fault` is not kNone
    DataUrlFault fault = DataUrlFault::kNone;
};

// Reads a data URL's bytes. The header is the text before the first ","; it is marked Base64 when,
// white space around it removed, it ends in ";base64" in any capitals (the marker is the last
// parameter); its media type and other parameters are not read here. The data, the text after the
// comma, is percent-decoded first: each "%" and the two hexadecimal digits after it stand for
// that byte (kBadEscape when two such digits do not follow), every other character for itself
// ("+" included). Data marked Base64 is then decoded by base64_decode_lenient, whose rules it
// keeps (either alphabet but not both, white space skipped, each padded group read and reading
// going on after it, padding not required); kNotBase64 when that fails: a character that is
// neither Base64 nor white space, an "=" that pads no group, or one character over a whole group.
DataUrl read_data_url(std::string_view url);

// The first `max_bytes` bytes that read_data_url gives for `url` (all of them when it gives
// fewer), for a look at what the data begins with: the data is read by the same rules only as far
// as those bytes need, so a fault further on may go unseen. A fault before them is told as
// read_data_url tells it.
DataUrl read_data_url_head(std::string_view url, std::size_t max_bytes);

}  // namespace irvo
