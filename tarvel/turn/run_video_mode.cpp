#include <filesystem>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <utility>

#include "tarvel/core/core.h"
#include "tarvel/projects/projects.h"
#include "tarvel/storage/storage.h"
#include "tarvel/turn/turn_internal.h"
#include "tarvel/turn/video_download.h"
#include "tarvel/turn/video_mode.h"
#include "common/http_client/http_client.h"
#include "common/log.h"
#include "common/random/random.h"
#include "common/regex/regex.h"
#include "common/text/percent_encode.h"
#include "common/text/utf8_decode.h"

namespace irvo::turn {
namespace {

constexpr std::chrono::seconds kGenerateTimeout{300};
constexpr std::chrono::seconds kStatusTimeout{30};
constexpr int kMaxWaitSeconds = 600;
constexpr std::chrono::seconds kPollInterval{15};
// Job and status answers are small JSON objects.
constexpr std::size_t kMaxAnswerBytes = 1024 * 1024;

const Json& answer_object(const core::CloudAnswer& response) {
    const Json& answer = response.json();
    if (!answer.is_object()) {
        throw std::runtime_error("the cloud's answer is not a JSON object");
    }
    return answer;
}

// The job id as text when it is one the cloud gives (letters, digits, "_", "-", inner "."), so
// that nothing else reaches the status path; "" otherwise.
std::string job_id_text(const Json& answer) {
    static const Regex kJobId(R"([A-Za-z0-9_-][A-Za-z0-9._-]{0,199})");
    const Json id = answer.contains("task_id") ? answer.at("task_id") : Json(nullptr);
    const std::string text = id.is_string() ? id.get<std::string>() : id.is_number_integer() ? id.dump() : "";
    return is_valid_utf8(text) && kJobId.is_full_match(text) ? text : "";
}

// The first attachment that holds an image (projects::attachment_image), when there is one.
std::optional<projects::AttachmentImage> first_image(const Json& attachments) {
    for (const Json& item : attachments) {
        if (std::optional<projects::AttachmentImage> image = projects::attachment_image(item)) {
            log_line("[VIDEO MODE] Found image attachment for image-to-video");
            return image;
        }
    }
    return std::nullopt;
}

// One pass of the road between its start status and its done event.
class VideoRoad {
public:
    VideoRoad(const VideoTurnInputs& turn, const VideoEventWriter& emit, const VideoModeHooks& hooks)
        : turn_(turn), emit_(emit), hooks_(hooks) {}

    void run() {
        const std::optional<storage::LocalSettings> settings = storage::get_local_settings(turn_.user_id);
        key_ = settings ? settings->local_api_key.value_or("") : "";
        const std::optional<projects::AttachmentImage> image = first_image(turn_.raw_attachments);

        Json job = {{"prompt", turn_.message_text}, {"duration", 10},   {"mode", "pro"},
                    {"aspect_ratio", "16:9"},       {"version", "3.0"}, {"enable_audio", true}};
        if (image) {
            job["image_url"] = image->data_url();  // of the media type its bytes show
        }
        const std::optional<std::string> body = dumps_ascii(job);
        const core::CloudAnswer started = core::cloud_request("POST", core::cloud_url(core::kCloudKlingGeneratePath),
                                                              body, options(kGenerateTimeout, kMaxAnswerBytes));
        if (started.status() >= 400) {
            say("❌ Video generation failed: " + answer_excerpt(started.text()) + "\n");
            return;
        }
        const std::string job_id = job_id_text(answer_object(started));
        if (job_id.empty()) {
            say("❌ Video generation failed: the cloud answered without a valid job id\n");
            return;
        }
        log_line("[VIDEO MODE] Job started: " + job_id);
        poll(core::cloud_url(std::string(core::kCloudKlingStatusPath) + job_id));
    }

private:
    void say(const std::string& text) { emit_("message", Json{{"delta", text}}); }

    // The options of one cloud request of the road: the user's key, `timeout` over the whole
    // exchange and at most `max_bytes` of answer.
    core::CloudCallOptions options(std::chrono::seconds timeout, std::size_t max_bytes) const {
        core::CloudCallOptions made(timeout, key_);
        made.max_answer_bytes = max_bytes;
        return made;
    }

    void poll(const std::string& poll_url) {
        for (int elapsed = 0; elapsed < kMaxWaitSeconds; elapsed += static_cast<int>(kPollInterval.count())) {
            const core::CloudAnswer polled =
                core::cloud_request("GET", poll_url, std::nullopt, options(kStatusTimeout, kMaxAnswerBytes));
            if (polled.status() >= 400) {
                say("❌ Video generation failed: the status check answered " + std::to_string(polled.status()) + "\n");
                return;
            }
            const Json& answer = answer_object(polled);
            const Json status = answer.contains("status") ? answer.at("status") : Json(nullptr);
            const std::string progress = py_str(answer.contains("progress") ? answer.at("progress") : Json(0));
            log_line("[VIDEO MODE] Status: " + py_str(status) + ", Progress: " + progress + "%");
            emit_("status",
                  Json{{"text", "🎬 Generating video... " + progress + "% (" + std::to_string(elapsed) + "s)"}});
            if (status == "completed") {
                complete(answer);
                return;
            }
            if (status == "failed") {
                say("❌ Video generation failed: " +
                    py_str(answer.contains("error") ? answer.at("error") : Json("Unknown error")) + "\n");
                return;
            }
            if (hooks_.sleep) {
                hooks_.sleep(kPollInterval);
            } else {
                std::this_thread::sleep_for(kPollInterval);
            }
        }
        say("❌ Video generation timed out\n");
    }

    void complete(const Json& answer) {
        const Json url = answer.contains("video_url") ? answer.at("video_url") : Json(nullptr);
        if (!json_truthy(url)) {
            say("❌ No video URL in response\n");
            return;
        }
        if (!url.is_string()) {
            throw std::runtime_error("the video_url is not text");
        }
        const std::int64_t now =
            hooks_.now_seconds
                ? hooks_.now_seconds()
                : std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
                      .count();
        const std::string filename = "irvo_video_" + std::to_string(now) + "_" + uuid4_hex().substr(0, 8) + ".mp4";
        const std::filesystem::path pictures = core::settings().PICTURES_DIR;
        const std::filesystem::path file_path = pictures / "videos" / filename;
        const std::string download_url =
            core::cloud_url(std::string(core::kCloudKlingDownloadPath) + percent_encode(url.get<std::string>()));
        const std::optional<std::uint64_t> saved = download_to_folder(
            download_url, options(hooks_.download_timeout, hooks_.max_video_bytes), pictures,
            "videos", filename);
        if (!saved) {
            say("❌ Failed to download video\n");
            return;
        }
        log_line("[VIDEO MODE] Saved: " + file_path.string() + " (" + std::to_string(*saved) + " bytes)");
        const Json reference = {
            {"filename", filename}, {"path", "/pictures/videos/" + filename}, {"type", "video/mp4"}};
        // Stored before it is shown: a conversation deleted while the video was made keeps
        // nothing, its video included, and the turn ends refused with nothing shown of it.
        const std::string reply = "✅ Video generated!\n\n📁 Saved to: `" + file_path.string() + "`";
        bool gone = false;
        try {
            gone = !storage::insert_owned_message(turn_.user_id, turn_.conversation_id, "assistant", reply,
                                                  Json::array({reference}));
        } catch (const std::exception& failure) {
            log_line(std::string("[VIDEO MODE] Persist failed: ") + failure.what());
        }
        if (gone) {
            log_line("[VIDEO MODE] The conversation was deleted: the reply is not stored");
            std::error_code ignored;
            std::filesystem::remove(file_path, ignored);
            throw ConversationGone();
        }
        say(reply + "\n\n");
        emit_("file", Json{{"files", Json::array({reference})}});
    }

    const VideoTurnInputs& turn_;
    const VideoEventWriter& emit_;
    const VideoModeHooks& hooks_;
    std::string key_;
};

}  // namespace

void run_video_mode(const VideoTurnInputs& turn, const VideoEventWriter& emit, const VideoModeHooks& hooks) {
    log_line("[VIDEO MODE] Starting Kling generation: " + log_preview(turn.message_text));
    emit("status", Json{{"text", "🎬 Starting video generation..."}});
    if (!turn.conversation_watch) throw std::logic_error("the video road has no watch on its conversation");
    const core::TurnCloudScope cloud_scope(turn.conversation_watch);
    try {
        VideoRoad(turn, emit, hooks).run();
    } catch (const ConversationGone&) {
        throw;
    } catch (const core::ConversationDeleted&) {
        throw ConversationGone();
    } catch (const std::exception& failure) {
        log_line(std::string("[VIDEO MODE] Error: ") + failure.what());
        emit("message", Json{{"delta", std::string("❌ Error: ") + failure.what() + "\n"}});
    }
    emit("done", Json::object());
}

}  // namespace irvo::turn
