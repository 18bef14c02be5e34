#pragma once

// How a workbook cell's number format shows its number: as the number, or as a date, a time of
// day, both, or a duration. Spreadsheets store dates and times as serial numbers (days since the
// workbook's epoch, the time of day as the fraction); the number format alone tells them apart.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "embrix/services/docx/docx.h"

namespace irvo::docx {

struct CellNumberFormat {
    enum class Kind { number, date, time, date_time, duration };
    Kind kind = Kind::number;
    // The digits of a second that the format shows (0 to 3).
    int second_digits = 0;
    // A duration's largest unit, the one in brackets: 'h' ("[h]:mm:ss"), 'm' ("[mm]:ss") or 's'.
    char duration_unit = 'h';
};

// The kind of a format code ("yyyy-mm-dd", "d/m/yy h:mm", "[h]:mm:ss", "0.00", "[Red]0"), read
// from its first section (the one for positive numbers): year, day, era and month tokens make a
// date, hour, minute, second and AM/PM tokens a time, an hour, minute or second in brackets a
// duration. Text in quotes, escaped characters, the character after "_" and "*", other
// bracketed parts (colours, conditions, locales) and the exponent of "0.00E+00" are not tokens;
// "m" is a minute next to an hour or a second, a month otherwise.
CellNumberFormat number_format_of_code(std::string_view code);

// The format of a built-in number format id, for which the styles part holds no code: 14 to 22,
// 45 to 47, and the East Asian date and time ids 27 to 36 and 50 to 58. Others are numbers.
CellNumberFormat builtin_number_format(std::uint32_t id);

// What a user reads of a number cell shown in `format`: the date "2024-01-31", the time
// "09:30:00", the date and time "2024-03-17 09:30:00", the duration "36:00:00" ("[h]"), "2160:00"
// ("[m]") or "129600" ("[s]"), the seconds rounded to the digits the format shows (".5" after
// them when it shows one). `date1904` chooses the 1904 date system (serial 0 is 1904-01-01);
// in the 1900 system serial 1 is 1900-01-01 and serial 60 is the 1900-02-29 that spreadsheets
// count. Nothing when the format shows numbers or the value is no serial date: not a number,
// negative, or past 9999-12-31.
std::optional<std::string> serial_date_text(std::string_view value, const CellNumberFormat& format, bool date1904);

// The number format of every cell format of a styles part, by its index in <cellXfs> (a cell's
// "s" attribute): the part's own codes (<numFmts>) first, else the built-in ids.
std::vector<CellNumberFormat> read_cell_number_formats(const ZipReader& package, const std::string& part_name);

}  // namespace irvo::docx
