// Tokenizer speed: encodes one mixed 1 MB text (English prose, code, non-Latin scripts, emoji)
// with our cl100k_base encoder and, in the same run, with the npm encoders `tiktoken` (WASM) and
// `js-tiktoken` under node, and prints tokens per second for each.
//
//   tokenizer_bench [--npm <folder>] [--seconds <s>] [--save-text <file>]
//
// --npm defaults to "npm" in the program's folder (what scripts/tokenizer-data.sh fills); the
// rank file is found as the back end finds it (IRVO_TOKENIZER_DATA or data/ beside the program).
// Without node or the packages only our figure is printed. Exits 2 when the encoders disagree
// on the token ids, 1 on a usage or set-up error.

#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "tarvel/core/core.h"
#include "tarvel/memory/memory.h"
#include "common/json/json.h"
#include "common/process/process.h"

namespace {

namespace fs = std::filesystem;

// Lower bound, not an exact size: 1u << 20 is 1,048,576 bytes, and mixed_text tests it only before
// it starts a paragraph, so the text ends past it by less than one paragraph.
constexpr std::size_t kTextBytes = 1u << 20;

// Deterministic mixed text of about kTextBytes bytes, cut at a paragraph end.
std::string mixed_text() {
    // The fixed seed and plain % keep the text the same from run to run: the standard fixes the
    // output of mt19937, but not that of its distribution classes. Adding, dropping or reordering
    // one random() call changes all the text after it.
    std::mt19937 random(1234567);
    // Takes one draw per call and returns a reference into the list, so the list must outlive the
    // use and must not be empty, since the modulo would then divide by zero.
    const auto pick = [&](const std::vector<std::string>& items) -> const std::string& {
        return items[random() % items.size()];
    };
    const std::vector<std::string> english = {
        "the",       "memory",    "of",        "a",         "conversation", "is",    "kept",    "in",      "small",
        "windows",   "and",       "every",     "window",    "gets",         "its",   "own",     "vector",  "so",
        "that",      "recall",    "can",       "find",      "it",           "again", "later",   "when",    "someone",
        "asks",      "about",     "something", "similar",   "we",           "don't", "know",    "what",    "they'll",
        "need",      "but",       "it's",      "cheap",     "to",           "store", "project", "files",   "documents",
        "quarterly", "report",    "budget",    "meeting",   "Tuesday",      "Alice", "Bob",     "however", "because",
        "although",  "therefore", "really",    "important", "question",
    };
    const std::vector<std::string> code = {
        "for (std::size_t i = 0; i < items.size(); ++i) {\n    total += items[i].weight * factor;\n}\n",
        "def load(path):\n    with open(path, encoding=\"utf-8\") as f:\n        return json.load(f)\n",
        "const result = await fetch(`/api/items/${id}`, { method: \"POST\", body });\n",
        "SELECT id, chunk_text FROM vector_memory WHERE user_id = $1 ORDER BY id DESC LIMIT 20;\n",
        "if (!response.ok) {\n\tthrow new Error(\"request failed: \" + response.status);\n}\n",
        "    std::vector<std::uint32_t> tokens = encode(text); // 42 tokens\n",
        "<div class=\"card\"><span>{{ user.name }}</span></div>\n",
        "x = [i ** 2 for i in range(100) if i % 3 == 0]  # squares\n",
    };
    const std::vector<std::string> scripts = {
        "Память разговора хранится в небольших окнах, и каждое окно получает свой вектор. ",
        "Η μνήμη της συζήτησης αποθηκεύεται σε μικρά παράθυρα. ",
        "تُحفظ ذاكرة المحادثة في نوافذ صغيرة، ولكل نافذة متجهها الخاص. ",
        "बातचीत की स्मृति छोटे खंडों में रखी जाती है। ",
        "对话的记忆保存在小窗口中，每个窗口都有自己的向量。",
        "会話の記憶は小さなウィンドウに保存され、それぞれがベクトルを持ちます。",
        "대화의 기억은 작은 창에 저장되고 각 창은 자체 벡터를 갖습니다. ",
        "Die Erinnerung an das Gespräch wird in kleinen Fenstern gespeichert, über die Größe entscheidet ",
        "La mémoire de la conversation est conservée dans de petites fenêtres élégantes. ",
    };
    // Some entries are several code points shown as one symbol: a thumb with a skin tone, a family
    // held together by joiners, a flag made of two regional letters.
    const std::vector<std::string> emoji = {"😀",  "👍🏽", "🎉", "❤️", "👨‍👩‍👧",
                                            "🇯🇵", "✨",        "🚀", "🤔",   "✅"};

    std::string text;
    while (text.size() < kTextBytes) {
        // Chooses the kind of paragraph: 0 to 4 gives English, 5 to 7 code, 8 and 9 other scripts.
        // The 5:3:2 split counts paragraphs, not bytes.
        const unsigned kind = random() % 10;
        if (kind < 5) {
            const std::size_t words = 20 + random() % 60;
            for (std::size_t w = 0; w < words; ++w) {
                std::string word = pick(english);
                if (w == 0) {
                    word[0] = static_cast<char>(word[0] - 'a' + 'A');
                }
                text += word;
                // About one word in nine gets a number from 0 to 4999 joined on without a space,
                // as in "memory417", so letters run straight into digits.
                if (random() % 9 == 0) {
                    text += std::to_string(random() % 5000);
                }
                text += random() % 12 == 0 ? ", " : " ";
                if (random() % 25 == 0) {
                    text += pick(emoji) + " ";
                }
            }
            text += ".\n\n";
        } else if (kind < 8) {
            for (std::size_t lines = 1 + random() % 4; lines > 0; --lines) {
                text += pick(code);
            }
            text += "\n";
        } else {
            for (std::size_t sentences = 1 + random() % 5; sentences > 0; --sentences) {
                text += pick(scripts);
            }
            text += pick(emoji) + "\n\n";
        }
    }
    return text;
}

// Condenses the ids into a short string that can be compared with the one the node script reports.
// Each id is XORed in whole, as 32 bits, before the multiplication, so the order of the ids
// matters as well as their values. Unsigned overflow simply wraps. Seed, multiplier and hex format
// must agree with the script, or equal ids would count as different.
std::string checksum(const std::vector<std::uint32_t>& tokens) {
    std::uint64_t hash = 0xcbf29ce484222325ull;
    for (const std::uint32_t id : tokens) {
        hash ^= id;
        hash *= 0x100000001b3ull;
    }
    // Sixteen hex digits, zero-padded, plus the terminator.
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(hash));
    return hex;
}

std::string fixed(double value, int digits) {
    std::ostringstream out;
    out.setf(std::ios::fixed);
    out.precision(digits);
    out << value;
    return out.str();
}

// Scales to millions with two decimals: 2,500,000 becomes "2.50 M tokens/s".
std::string rate(double tokens_per_second) {
    return fixed(tokens_per_second / 1e6, 2) + " M tokens/s";
}

// A file in the temporary folder, removed when the object goes.
class TempText {
public:
    explicit TempText(const std::string& content) {
        // Must be a mutable string, because mkstemp overwrites the trailing X characters with the
        // name it picked. It also creates the file, so no other process can take the name first.
        std::string name = (fs::temp_directory_path() / "tokenizer-bench-XXXXXX").string();
        const int fd = ::mkstemp(name.data());
        if (fd < 0) {
            throw std::runtime_error("cannot create a temporary file");
        }
        ::close(fd);
        path_ = name;
        // The unnamed stream is flushed and closed at the end of this statement, so the content is
        // handed over before another process opens the path.
        std::ofstream(path_, std::ios::binary) << content;
    }
    ~TempText() {
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        std::error_code ignored;
        fs::remove(path_, ignored);
    }
    // A copy would share the path, and the first object to go would delete the file under the
    // other.
    TempText(const TempText&) = delete;
    TempText& operator=(const TempText&) = delete;
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

int run(int argc, char** argv) {
    fs::path npm_folder = irvo::core::library_folder() / "npm";
    double seconds = 3.0;
    std::string save_text;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // An option given last without its value fails the i + 1 test and ends in the usage
        // branch.
        if (arg == "--npm" && i + 1 < argc) {
            npm_folder = argv[++i];
        } else if (arg == "--seconds" && i + 1 < argc) {
            seconds = std::stod(argv[++i]);
        } else if (arg == "--save-text" && i + 1 < argc) {
            save_text = argv[++i];
        } else {
            std::cerr << "usage: tokenizer_bench [--npm <folder>] [--seconds <s>] [--save-text <file>]\n";
            return 1;
        }
    }

    const std::string text = mixed_text();
    if (!save_text.empty()) {
        std::ofstream(save_text, std::ios::binary) << text;
    }
    std::cout << "text: " << text.size() << " bytes (English prose, code, non-Latin scripts, emoji)\n";

    const std::vector<std::uint32_t> tokens = irvo::memory::encode(text);  // loads the ranks, warms up
    std::size_t runs = 0;
    const auto start = std::chrono::steady_clock::now();
    double elapsed = 0;
    // Time is read only after a complete pass, so elapsed never covers a partial one. At least two
    // passes run, even with --seconds 0.
    do {
        irvo::memory::encode(text);
        ++runs;
        elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    } while (elapsed < seconds || runs < 2);
    // For example, 250,000 tokens times 12 passes in 3.0 s is 1,000,000 tokens per second.
    const double ours = static_cast<double>(tokens.size() * runs) / elapsed;
    // std::endl flushes, so our figure shows before the wait for node.
    std::cout << "ours (C++):              " << tokens.size() << " tokens, " << rate(ours) << std::endl;

    const std::string node = irvo::which("node");
    const fs::path script = fs::path(IRVO_SOURCE_DIR) / "bench" / "tokenizer_bench.mjs";
    if (node.empty() || !fs::exists(npm_folder / "node_modules" / "tiktoken") ||
        !fs::exists(npm_folder / "node_modules" / "js-tiktoken")) {
        std::cout << "npm encoders skipped: node or the packages in " << npm_folder
                  << " are missing (scripts/tokenizer-data.sh installs them)\n";
        return 0;
    }
    // Has to stay in scope until run_process returns, since the script gets only the path.
    const TempText text_file(text);
    irvo::ProcessSpec spec;
    spec.argv = {node, script.string(), npm_folder.string(), text_file.path().string(), std::to_string(seconds)};
    // Four times the measuring time, cut to whole seconds, plus 300: the default 3.0 gives 312 s.
    spec.timeout = std::chrono::seconds(static_cast<long>(seconds * 4) + 300);
    const irvo::ProcessResult result = irvo::run_process(spec);
    if (!result.ok()) {
        std::cerr << "node benchmark failed (" << irvo::to_string(result.outcome) << "): " << result.error << "\n"
                  << result.stderr_text;
        return 1;
    }
    bool same_ids = true;
    std::istringstream lines(result.stdout_text);
    // The script's output is read as one JSON object per line, one for each encoder.
    for (std::string line; std::getline(lines, line);) {
        const irvo::Json figure = irvo::parse_json(line);
        const auto name = figure.at("name").get<std::string>();
        const double speed = figure.at("tokens_per_second").get<double>();
        const bool same = figure.at("checksum").get<std::string>() == checksum(tokens) &&
                          figure.at("tokens").get<std::size_t>() == tokens.size();
        // One mismatch sticks, yet the loop goes on so that the remaining figures are still
        // printed.
        same_ids = same_ids && same;
        std::string label = name + " " + figure.at("version").get<std::string>() + ":";
        // Pads to 24 columns to line up with our own row; the max keeps a longer label from being
        // cut.
        label.resize(std::max<std::size_t>(label.size(), 24), ' ');
        std::cout << label << " " << figure.at("tokens").get<std::size_t>() << " tokens, " << rate(speed)
                  << (same ? "" : " (token ids differ from ours!)") << "; ours is " << fixed(ours / speed, 1)
                  << "x as fast\n";
    }
    return same_ids ? 0 : 2;
}

}  // namespace

int main(int argc, char** argv) {
    // Catching here also guarantees that the stack unwinds, so TempText removes its file when run
    // throws.
    try {
        return run(argc, argv);
    } catch (const std::exception& error) {
        std::cerr << "tokenizer_bench: " << error.what() << "\n";
        return 1;
    }
}
