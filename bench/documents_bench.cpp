// Document speed: a 5,000-line body text to PDF (and ten times that, to show the growth is
// linear), a template of about 200 pages filled, and 20 DOCX-to-PDF conversions in a row and
// four at once, each beside LibreOffice doing comparable work in the same run.
//
//   documents_bench [--keep <folder>]
//
// The files go to a temporary folder (IRVO_GENERATED_DIR and IRVO_TEMPLATES_DIR point there),
// or to <folder> with --keep. Without LibreOffice the conversions are skipped.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "bench/seconds_of.h"
#include "common/files/files.h"
#include "common/process/process.h"
#include "embrix/services/docx/docx.h"
#include "embrix/services/documents/documents.h"

namespace {

namespace fs = std::filesystem;
using irvo::bench::seconds_of;

// Builds the same text for the same `lines`, so runs can be compared. Each section heading also
// brings a blank line: 5,000 lines give 100 headings and, with the title, 5,102 line breaks.
std::string body_of(int lines) {
    std::string text = "# Benchmark body\n\n";
    for (int i = 1; i <= lines; ++i) {
        // The heading test comes first, so a line divisible by both 50 and 7, such as 350, is a
        // heading and not a bullet. Of 5,000 lines, 100 are headings, 700 bullets and 4,200 plain
        // text.
        if (i % 50 == 0) {
            text += "\n## Section " + std::to_string(i / 50) + "\n";
        } else if (i % 7 == 0) {
            text += "- A bullet item that is number " + std::to_string(i) + " in the list & more\n";
        } else {
            text += "Body line " + std::to_string(i) +
                    " carries enough words to wrap once in a while when the line grows longer than the text width.\n";
        }
    }
    return text;
}

// A template of `paragraphs` body paragraphs holding tokens, some split over two runs, and a
// table of `rows` rows, each cell holding a token.
std::string template_of(int paragraphs, int rows) {
    std::string body;
    for (int i = 0; i < paragraphs; ++i) {
        // [[CLIENT]] is cut between a bold run and a plain one, so it is found only by a search
        // that joins the text of neighbouring runs. The other two tokens lie whole within the
        // second run.
        body += "<w:p><w:r><w:rPr><w:b/></w:rPr><w:t xml:space=\"preserve\">Clause " + std::to_string(i) +
                ": the [[CLI</w:t></w:r><w:r><w:t xml:space=\"preserve\">ENT]] agrees to pay [[AMOUNT]] by [[DATE]] "
                "under the terms set out in section " +
                std::to_string(i % 97) + ".</w:t></w:r></w:p>";
    }
    body += "<w:tbl>";
    for (int r = 0; r < rows; ++r) {
        // One token per row, in the second cell. With 4,000 paragraphs of three tokens and 1,000
        // rows, the filling has 13,000 tokens to replace.
        body += "<w:tr><w:tc><w:p><w:r><w:t>Item " + std::to_string(r) +
                "</w:t></w:r></w:p></w:tc><w:tc><w:p><w:r><w:t>[[PRICE]]</w:t></w:r></w:p></w:tc></w:tr>";
    }
    body += "</w:tbl>";
    const std::string ns = R"(xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main")";
    // The three parts a minimal DOCX needs: the content types, the relationship that leads to the
    // main document, and the document itself. Its root must declare the `w` prefix, which all the
    // body's elements use.
    return irvo::docx::write_zip(
        {{"[Content_Types].xml",
          R"(<?xml version="1.0" encoding="UTF-8"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">)"
          R"(<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>)"
          R"(<Default Extension="xml" ContentType="application/xml"/>)"
          R"(<Override PartName="/word/document.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"/></Types>)"},
         {"_rels/.rels",
          R"(<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
          R"(<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="word/document.xml"/></Relationships>)"},
         {"word/document.xml", "<?xml version=\"1.0\" encoding=\"UTF-8\"?><w:document " + ns + "><w:body>" + body +
                                   "</w:body></w:document>"}});
}

// LibreOffice converting `source` to `target_format` in a fresh profile, as the reference.
double libreoffice_seconds(const fs::path& source, const std::string& target_format, const fs::path& out_dir) {
    // LibreOffice instances sharing a profile get in each other's way, since a second start hands
    // its work to the one already running. A new profile avoids that, but its set-up counts in the
    // measured time.
    irvo::TempDirectory profile("irvo-bench-lo-");
    irvo::ProcessSpec spec;
    spec.argv = {"soffice",      "-env:UserInstallation=file://" + profile.path().string(),
                 "--headless",   "--norestore",
                 "--convert-to", target_format,
                 "--outdir",     out_dir.string(),
                 source.string()};
    spec.timeout = std::chrono::seconds(600);
    return seconds_of([&] { irvo::run_process(spec); });
}

// 58 is a minimum width: a longer label is printed whole and pushes its figure to the right.
void print(const std::string& what, double seconds) {
    std::printf("%-58s %9.3f s\n", what.c_str(), seconds);
}

}  // namespace

int main(int argc, char** argv) {
    // Stays null with --keep. Otherwise it must live until main returns, as every later step reads
    // or writes in its folder.
    std::unique_ptr<irvo::TempDirectory> scratch;
    fs::path folder;
    if (argc == 3 && std::string(argv[1]) == "--keep") {
        // Made absolute because the path goes into the environment variables and to child
        // programs, where a relative one would depend on the working directory.
        folder = fs::absolute(argv[2]);
        fs::create_directories(folder);
    } else if (argc == 1) {
        scratch = std::make_unique<irvo::TempDirectory>("irvo-bench-");
        folder = scratch->path();
    } else {
        std::cerr << "usage: documents_bench [--keep <folder>]\n";
        return 1;
    }
    ::setenv("IRVO_GENERATED_DIR", folder.c_str(), 1);
    ::setenv("IRVO_TEMPLATES_DIR", folder.c_str(), 1);
    const bool have_libreoffice = !irvo::which("soffice").empty();

    // Body text to PDF.
    const std::string body = body_of(5000);
    const std::string ten_times = body_of(50000);
    const double small = seconds_of([&] { irvo::services::create_pdf_from_body_text(body, "bench-5000"); });
    const double large = seconds_of([&] { irvo::services::create_pdf_from_body_text(ten_times, "bench-50000"); });
    print("body text to PDF, 5,000 lines", small);
    print("body text to PDF, 50,000 lines", large);
    // For example, 0.4 s and 4.2 s print 10.5. Quadratic growth would come near 100, while a fixed
    // cost in both runs pulls the figure below 10.
    std::printf("%-58s %9.1f x\n", "growth for ten times the lines (linear: about 10)", large / small);
    if (have_libreoffice) {
        irvo::write_file_atomically(folder / "reference-5000.txt", body);
        print("reference: LibreOffice, the same 5,000 lines as text to PDF",
              libreoffice_seconds(folder / "reference-5000.txt", "pdf", folder / "reference"));
    }

    // A template of about 200 pages.
    irvo::write_file_atomically(folder / "Bench.docx", template_of(4000, 1000));
    // The keys are the token names without their brackets, and they must match the names written
    // by template_of.
    const irvo::docx::Replacements values = {
        {"CLIENT", "Example Holdings Ltd"}, {"AMOUNT", "12,500.00 EUR"}, {"DATE", "March 5, 2026"}, {"PRICE", "99.00"}};
    print("template of about 200 pages filled (4,000 paragraphs, 1,000 rows)",
          seconds_of([&] { irvo::services::fill_template_document("Bench.docx", values, "bench-filled"); }));
    if (have_libreoffice) {
        // Starts as the DOCX filled above, named after its basename, and becomes the PDF's path,
        // which pdfinfo then reads.
        fs::path filled = folder / "bench-filled.docx";
        const double seconds = seconds_of([&] { filled = irvo::services::convert_docx_to_pdf(filled); });
        std::string pages = "?";
        irvo::ProcessSpec info;
        info.argv = {"pdfinfo", filled.string()};
        info.timeout = std::chrono::seconds(60);
        const irvo::ProcessResult result = irvo::run_process(info);
        // The number starts after the six characters of "Pages:"; atoi skips the blanks and stops
        // at the line's end. Without that label in the output, the count stays "?".
        if (const std::size_t at = result.stdout_text.find("Pages:"); at != std::string::npos) {
            pages = std::to_string(std::atoi(result.stdout_text.c_str() + at + 6));
        }
        print("  the filled template as PDF (" + pages + " pages)", seconds);
    }

    // Conversions.
    if (!have_libreoffice) {
        std::printf("conversions skipped: no soffice on PATH\n");
        return 0;
    }
    // The sources are made outside the timing, and both measurements below convert the same 20, so
    // their totals can be compared directly.
    std::vector<fs::path> sources;
    for (int i = 0; i < 20; ++i) {
        irvo::services::DocumentToolArgs args;
        args.body_text = body_of(60);
        args.output_basename = "convert-" + std::to_string(i);
        irvo::services::run_document_tool("create", "docx", args);
        sources.push_back(folder / ("convert-" + std::to_string(i) + ".docx"));
    }
    print("20 conversions to PDF in a row", seconds_of([&] {
              for (const fs::path& source : sources) {
                  irvo::services::convert_docx_to_pdf(source);
              }
          }));
    print("20 conversions to PDF, four callers at once (two run at a time)", seconds_of([&] {
              std::vector<std::thread> callers;
              for (int caller = 0; caller < 4; ++caller) {
                  // `caller` is copied because the loop changes it while the threads start; the
                  // sources are only read and can be shared.
                  callers.emplace_back([&, caller] {
                      // Steps of four split the files without overlap: caller 1 takes 1, 5, 9, 13
                      // and 17, so each caller converts five.
                      for (int i = caller; i < 20; i += 4) {
                          irvo::services::convert_docx_to_pdf(sources[i]);
                      }
                  });
              }
              // The join lies inside the timed call, so the figure runs until the slowest caller
              // is done.
              for (std::thread& thread : callers) {
                  thread.join();
              }
          }));
    // This is one conversion, so multiply it by 20 before setting it beside the total for the
    // conversions in a row.
    print("reference: one direct LibreOffice conversion of the same DOCX",
          libreoffice_seconds(sources.front(), "pdf", folder / "reference"));
    return 0;
}
