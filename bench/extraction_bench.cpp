// Text extraction speed, each figure beside a reference tool run in the same program:
//   - the text layer of a 300-page text PDF (our child program on poppler) beside pdftotext;
//   - OCR of a 36-page scanned PDF (pages recognised in parallel) beside the same pdftoppm and
//     tesseract runs one page after the other, with the peak size of the temporary folder;
//   - a 100 MB CSV and a 1,000,000-cell XLSX through the project-file index's extractors, each in
//     a child process of its own so that its peak memory can be told, beside `wc -l` reading the
//     CSV and `unzip -p | wc -c` unpacking the worksheet;
//   - the quality score on 1, 5 and 10 MB of text (linear growth) beside a count of line feeds.
//
//   extraction_bench [--keep <folder>] [--skip-ocr]
//
// The fixtures are generated in a temporary folder (or <folder> with --keep).

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench/seconds_of.h"
#include "common/files/files.h"
#include "common/process/process.h"
#include "embrix/services/docx/docx.h"
#include "embrix/services/pdf_text/pdf_text.h"
#include "embrix/services/project_file_index/project_file_index.h"
#include "tests/support/pdf_fixtures.h"

namespace {

namespace fs = std::filesystem;
using irvo::bench::seconds_of;

// Runs a program to its end; exits the benchmark when it fails.
std::string run(const std::vector<std::string>& argv, std::chrono::seconds timeout = std::chrono::seconds(900),
                const std::vector<std::pair<std::string, std::string>>& env = {}) {
    // The argument list goes to run_process as it stands. A caller that needs a pipe has to name
    // sh itself, as xlsx_file does.
    irvo::ProcessSpec spec;
    spec.argv = argv;
    spec.timeout = timeout;
    spec.env_overrides = env;
    const irvo::ProcessResult result = irvo::run_process(spec);
    // Ending the program here means callers never check for failure: a reference run that returns
    // has succeeded, and its time can be printed.
    if (!result.ok()) {
        std::cerr << argv.front() << " failed: " << irvo::to_string(result.outcome) << " " << result.exit_code << " "
                  << result.stderr_text << "\n";
        std::exit(1);
    }
    // Standard output comes back whole. text_pdf takes its size and measure_in_child parses it,
    // while the wc and tesseract calls drop it and only want the time.
    return result.stdout_text;
}

// The "Page N line M" start is more than filler: scanned_pdf searches the recognised text for it
// to tell whether pages came out in order. Changing the wording here means changing those searches
// too.
std::string sentence(int page, int line) {
    return "Page " + std::to_string(page) + " line " + std::to_string(line) +
           ": the quarterly figures show steady growth across every region we serve.";
}

// The texts of `pages` pages of `lines` sentences each.
std::vector<std::string> page_texts(int pages, int lines) {
    std::vector<std::string> texts;
    for (int page = 1; page <= pages; ++page) {
        std::string text;
        for (int line = 1; line <= lines; ++line) {
            text += sentence(page, line) + "\n";
        }
        texts.push_back(text);
    }
    return texts;
}

// ---------------------------------------------------------------------------------------------
// Measured in a child: "<seconds> <peak resident KiB> <characters>".

int measure_child(const std::string& path) {
    double seconds = 0;
    std::size_t chars = 0;
    // Only the extraction is inside the timed part, so the start of the child process does not
    // count in its seconds. The extracted text is freed when the lambda ends; only its length is
    // kept.
    seconds = seconds_of([&] {
        const auto [text, meta] = irvo::services::extract_text_from_file(path);
        chars = meta.value("chars", 0);
        // A failed extraction reports itself in the metadata. Exiting with 1 makes run() in the
        // parent fail as well, so no figures are printed for it.
        if (meta.contains("error")) {
            std::cerr << meta.dump() << "\n";
            std::exit(1);
        }
    });
    // ru_maxrss is the highest resident size over the whole life of the process, in KiB on Linux,
    // and it never goes down. That is why a child measures one file and ends: a second file would
    // inherit the first one's peak.
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    // measure_in_child reads this line back with sscanf, so the order and types of the three
    // numbers must match there, and nothing else may be written to standard output before it.
    std::printf("%.3f %ld %zu\n", seconds, usage.ru_maxrss, chars);
    return 0;
}

// The figures a child reports about one extraction, filled from the line measure_child prints.
struct ChildFigures {
    double seconds = 0;
    long peak_kib = 0;
    std::size_t chars = 0;
};

ChildFigures measure_in_child(const fs::path& file) {
    // Starts this same executable again with --measure, which main hands to measure_child. The
    // /proc link gives the path of the running binary, whatever directory it was started from.
    const std::string line = run({fs::read_symlink("/proc/self/exe").string(), "--measure", file.string()});
    ChildFigures figures;
    // For example "1.250 204800 5000" gives 1.25 s, 204800 KiB (printed later as 200 MB after
    // division by 1024) and 5000 characters.
    std::sscanf(line.c_str(), "%lf %ld %zu", &figures.seconds, &figures.peak_kib, &figures.chars);
    return figures;
}

// ---------------------------------------------------------------------------------------------

void text_pdf(const fs::path& folder) {
    const int pages = 300;
    const std::vector<std::string> texts = page_texts(pages, 40);
    const fs::path pdf = folder / "text-300.pdf";
    irvo::test::write_text_pdf(pdf, texts);
    std::size_t ours_chars = 0;
    std::size_t reference_chars = 0;
    // The size is taken in bytes, as it is for pdftotext below, so the two counts can be compared.
    const double ours = seconds_of([&] { ours_chars = irvo::services::pdf_text_layer(pdf).size(); });
    const double reference = seconds_of([&] {
        // The final "-" makes pdftotext write to standard output instead of a file. Its time
        // includes starting the program.
        reference_chars = run({"pdftotext", "-enc", "UTF-8", pdf.string(), "-"}).size();
    });
    std::printf("text PDF, %d pages (%.1f MB):\n", pages, static_cast<double>(fs::file_size(pdf)) / 1e6);
    std::printf("  pdf_text_layer  %7.3f s  %7.0f pages/s  %zu bytes of text\n", ours, pages / ours, ours_chars);
    std::printf("  pdftotext       %7.3f s  %7.0f pages/s  %zu bytes of text\n", reference, pages / reference,
                reference_chars);
}

// The size of everything below `folder` now.
std::uintmax_t folder_bytes(const fs::path& folder) {
    std::uintmax_t total = 0;
    std::error_code error;
    // The OCR may delete files while this walk runs. The error-code overloads turn that into an
    // early end of the loop instead of an exception, which would end the whole program if it left
    // the sampler thread.
    for (auto it = fs::recursive_directory_iterator(folder, error); it != fs::recursive_directory_iterator();
         it.increment(error)) {
        if (it->is_regular_file(error)) {
            total += it->file_size(error);
        }
    }
    return total;
}

void scanned_pdf(const fs::path& folder) {
    const int pages = 36;
    const std::vector<std::string> texts = page_texts(pages, 12);
    const fs::path pdf = folder / "scan-36.pdf";
    irvo::test::write_scanned_pdf(pdf, texts);

    // The OCR's temporary folders go to a folder of our own, whose size is sampled meanwhile.
    const fs::path temporary = folder / "ocr-tmp";
    fs::create_directories(temporary);
    // The value is copied before setenv, which may invalidate the pointer getenv returned. The
    // pointer is later only compared with null, to tell an unset variable, which is unset again,
    // from an empty one, which is put back as empty.
    const char* old_tmpdir = std::getenv("TMPDIR");
    const std::string saved = old_tmpdir != nullptr ? old_tmpdir : "";
    ::setenv("TMPDIR", temporary.c_str(), 1);
    std::atomic<bool> done{false};
    std::atomic<std::uintmax_t> peak{0};
    // Only this thread writes the peak, so a plain read, compare and store is enough. It samples
    // about every 10 ms, and a shorter spike between two samples can go unseen.
    std::thread sampler([&] {
        while (!done) {
            peak = std::max<std::uintmax_t>(peak, folder_bytes(temporary));
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });
    std::string text;
    const double ours = seconds_of([&] { text = irvo::services::ocr_pdf_to_text(pdf, pages); });
    // The flag must be set before the join, since the sampler loops until it sees it. The
    // environment is changed only before the sampler starts and after it has ended.
    done = true;
    sampler.join();
    if (old_tmpdir != nullptr) {
        ::setenv("TMPDIR", saved.c_str(), 1);
    } else {
        ::unsetenv("TMPDIR");
    }

    // The reference: the same programs, one page after the other.
    const fs::path serial = folder / "ocr-serial";
    fs::create_directories(serial);
    const double reference = seconds_of([&] {
        run({"pdftoppm", "-png", "-r", "200", "-f", "1", "-l", std::to_string(pages), pdf.string(),
             (serial / "page").string()});
        // The iteration order is unspecified, which is fine as only the total time counts.
        // Tesseract adds its .txt results to this same folder during the loop, and the extension
        // test passes over them.
        for (const auto& entry : fs::directory_iterator(serial)) {
            if (entry.path().extension() == ".png") {
                // The thread limit keeps each tesseract run to one thread, so the reference really
                // is one page on one core at a time.
                run({"tesseract", entry.path().string(), (serial / entry.path().stem()).string(), "-l", "eng"},
                    std::chrono::seconds(900), {{"OMP_THREAD_LIMIT", "1"}});
            }
        }
    });
    // Two neighbouring pairs are compared, one at each end of the document. The space after the
    // page number keeps "Page 1 " from matching page 10 or later.
    const bool in_order = text.find("Page 1 line 1") < text.find("Page 2 line 1") &&
                          text.find("Page 35 line 1") < text.find("Page 36 line 1");
    std::printf("scanned PDF, %d pages at 200 dpi (%.1f MB):\n", pages, static_cast<double>(fs::file_size(pdf)) / 1e6);
    std::printf("  ocr_pdf_to_text        %7.2f s  %5.2f pages/s  peak temporary disk %.1f MB  pages in order: %s\n",
                ours, pages / ours, static_cast<double>(peak.load()) / 1e6, in_order ? "yes" : "NO");
    std::printf("  one page at a time     %7.2f s  %5.2f pages/s  (%u hardware threads)\n", reference,
                pages / reference, std::thread::hardware_concurrency());
}

void csv_file(const fs::path& folder) {
    const fs::path csv = folder / "data-100mb.csv";
    {
        std::ofstream out(csv, std::ios::binary);
        std::string row;
        // The size is tested before each row, so the file ends with a complete row and passes
        // 100,000,000 bytes by less than one row.
        for (long i = 0; static_cast<std::uintmax_t>(out.tellp()) < 100'000'000; ++i) {
            // Quoted commas and doubled quotes make the parser do real CSV work. Row 1430 reads:
            // 1430,customer 433,"Main Street 77, Springfield",3.25,"said ""yes""".
            row = std::to_string(i) + ",customer " + std::to_string(i % 997) + ",\"Main Street " +
                  std::to_string(i % 451) + ", Springfield\"," + std::to_string(i * 7 % 10007) +
                  ".25,\"said \"\"yes\"\"\"\n";
            out << row;
        }
    }
    // The stream above has closed by now, so the child sees the whole file.
    const ChildFigures ours = measure_in_child(csv);
    const double reference = seconds_of([&] { run({"wc", "-l", csv.string()}); });
    std::printf("CSV, %.0f MB:\n", static_cast<double>(fs::file_size(csv)) / 1e6);
    // The shift by 20 gives the cap in units of 1,048,576 bytes, while the file size and speed use
    // units of 1,000,000.
    std::printf(
        "  extract_text_from_file  %6.2f s  %6.0f MB/s  peak memory %.0f MB  %zu characters kept (cap %zu MB)\n",
        ours.seconds, static_cast<double>(fs::file_size(csv)) / 1e6 / ours.seconds,
        static_cast<double>(ours.peak_kib) / 1024, ours.chars, irvo::services::kMaxExtractedTextBytes >> 20);
    std::printf("  wc -l                   %6.2f s  %6.0f MB/s\n", reference,
                static_cast<double>(fs::file_size(csv)) / 1e6 / reference);
}

void xlsx_file(const fs::path& folder) {
    const int rows = 100'000;
    const int columns = 10;
    std::string sheet;
    std::vector<std::string> strings;
    for (int i = 0; i < 1000; ++i) {
        strings.push_back("label " + std::to_string(i));
    }
    for (int row = 1; row <= rows; ++row) {
        sheet += "<row r=\"" + std::to_string(row) + "\">";
        for (int column = 0; column < columns; ++column) {
            // One letter is enough for up to 26 columns; more would need two-letter names. Row 7,
            // column 3 becomes "D7".
            const std::string ref = std::string(1, static_cast<char>('A' + column)) + std::to_string(row);
            if (column % 2 == 0) {
                // Even columns hold an index into the shared strings, not text. The remainder must
                // stay below the number of labels made above: row 1, column 0 points to "label 1".
                sheet += "<c r=\"" + ref + "\" t=\"s\"><v>" + std::to_string((row + column) % 1000) + "</v></c>";
            } else {
                // Odd columns hold plain numbers: row 7, column 3 gives 21.5.
                sheet += "<c r=\"" + ref + "\"><v>" + std::to_string(row * column) + ".5</v></c>";
            }
        }
        sheet += "</row>";
    }
    const std::string ns = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
    const std::string rel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
    std::string sst = "<sst xmlns=\"" + ns + "\">";
    for (const std::string& text : strings) {
        sst += "<si><t>" + text + "</t></si>";
    }
    sst += "</sst>";
    // The parts find each other by relationship: the root names the workbook, whose sheet refers
    // to rId1, and the workbook's own relationships lead from rId1 to the worksheet and from rId2
    // to the shared strings. The ids and targets must agree across the parts.
    const std::string package = irvo::docx::write_zip({
        {"_rels/.rels",
         "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
         "<Relationship Id=\"rId1\" Type=\"" +
             rel + "/officeDocument\" Target=\"xl/workbook.xml\"/></Relationships>"},
        {"xl/workbook.xml", "<workbook xmlns=\"" + ns + "\" xmlns:r=\"" + rel +
                                "\"><sheets><sheet name=\"Data\" sheetId=\"1\" r:id=\"rId1\"/></sheets></workbook>"},
        {"xl/_rels/workbook.xml.rels",
         "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
         "<Relationship Id=\"rId1\" Type=\"" +
             rel +
             "/worksheet\" Target=\"worksheets/sheet1.xml\"/>"
             "<Relationship Id=\"rId2\" Type=\"" +
             rel + "/sharedStrings\" Target=\"sharedStrings.xml\"/></Relationships>"},
        {"xl/sharedStrings.xml", sst},
        {"xl/worksheets/sheet1.xml",
         "<worksheet xmlns=\"" + ns + "\"><sheetData>" + sheet + "</sheetData></worksheet>"},
    });
    const fs::path xlsx = folder / "cells-1m.xlsx";
    irvo::write_file_atomically(xlsx, package);
    const ChildFigures ours = measure_in_child(xlsx);
    const double reference = seconds_of([&] {
        // The path is passed as $1, after "sh" as $0, and is quoted in the script, so a folder
        // name with spaces stays one argument.
        run({"sh", "-c", "unzip -p \"$1\" xl/worksheets/sheet1.xml | wc -c", "sh", xlsx.string()});
    });
    std::printf("XLSX, %d cells (%.1f MB packed, %.1f MB of sheet XML):\n", rows * columns,
                static_cast<double>(package.size()) / 1e6, static_cast<double>(sheet.size()) / 1e6);
    std::printf("  extract_text_from_file  %6.2f s  %8.0f cells/s  peak memory %.0f MB  %zu characters\n", ours.seconds,
                rows * columns / ours.seconds, static_cast<double>(ours.peak_kib) / 1024, ours.chars);
    std::printf("  unzip -p | wc -c        %6.2f s  (unpacking the sheet alone)\n", reference);
}

void quality(const fs::path&) {
    std::string text;
    // The text must reach at least 10,000,000 bytes, because the largest slice below takes exactly
    // that many without a check.
    while (text.size() < 10'000'000) {
        text += "The 3 quarterly reports (2024) show growth; see xref 00012 00000 n and the appendix.\n";
    }
    std::printf("quality_score:\n");
    for (const std::size_t megabytes : {1, 5, 10}) {
        // A view into the one text, so no copying is timed. A slice may stop in the middle of a
        // line, but the text is ASCII and no character is cut. Linear growth shows as a steady
        // MB/s across the three sizes.
        const std::string_view part(text.data(), megabytes * 1'000'000);
        double score = 0;
        const double ours = seconds_of([&] { score = irvo::services::quality_score(part); });
        std::size_t lines = 0;
        const double reference =
            seconds_of([&] { lines = static_cast<std::size_t>(std::count(part.begin(), part.end(), '\n')); });
        std::printf("  %2zu MB  %7.3f s  %6.1f MB/s  (score %.4f; counting line feeds: %.4f s, %zu)\n", megabytes, ours,
                    static_cast<double>(megabytes) / ours, score, reference, lines);
    }
}

}  // namespace

int main(int argc, char** argv) {
    // This comes before the options are parsed, where --measure would be refused with the usage
    // text. The child returns at once and creates no fixtures.
    if (argc == 3 && std::string(argv[1]) == "--measure") {
        return measure_child(argv[2]);
    }
    // Declared here and filled only without --keep, so that the temporary folder object lives
    // until main returns, after the last benchmark has used it.
    std::optional<irvo::TempDirectory> temporary;
    fs::path folder;
    bool skip_ocr = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // A --keep without a folder after it falls through to the usage message and exit status 2.
        if (arg == "--keep" && i + 1 < argc) {
            folder = argv[++i];
            fs::create_directories(folder);
        } else if (arg == "--skip-ocr") {
            skip_ocr = true;
        } else {
            std::cerr << "usage: extraction_bench [--keep <folder>] [--skip-ocr]\n";
            return 2;
        }
    }
    if (folder.empty()) {
        temporary.emplace("irvo-extraction-bench-");
        folder = temporary->path();
    }
    text_pdf(folder);
    if (!skip_ocr) {
        scanned_pdf(folder);
    }
    csv_file(folder);
    xlsx_file(folder);
    quality(folder);
    return 0;
}
