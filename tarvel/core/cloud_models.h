#pragma once

// The model ids that this system names in its cloud requests, in one place. The cloud passes each
// on to its provider as written: an id changes here, and only here.

#include <string_view>

namespace irvo::core {

// Claude Haiku 4.5: the follow-up call after a file, mail or calendar tool, the morning
// briefing, and the workspace summary and history.
inline constexpr std::string_view kHaikuModel = "claude-haiku-4-5-20251001";

// The older Haiku that writes a workspace's snippet.
inline constexpr std::string_view kHaiku35Model = "claude-haiku-3-5";

// Claude Opus: every cloud call of the code-pack road.
inline constexpr std::string_view kOpusModel = "claude-opus-4-6";

// The model of a general chat call that carries an image (provider "openai").
inline constexpr std::string_view kImageChatModel = "gpt-5.2";

// The image model an image-generation answer names when the cloud's answer names none.
inline constexpr std::string_view kImageGenerationModel = "gpt-image-1.5";

}  // namespace irvo::core
