#include <stdexcept>
#include <vector>

#include "tarvel/core/core.h"
#include "tarvel/storage/storage.h"
#include "tarvel/turn/turn_internal.h"
#include "common/http/http_error.h"
#include "common/log.h"
#include "common/text/case_mapping.h"
#include "common/text/code_points.h"
#include "common/text/split_join.h"
#include "common/text/white_space.h"

namespace irvo::turn {
namespace {

constexpr std::string_view kSkillsPreamble =
    "You are Irvo, a helpful AI assistant. Follow the active skill instructions precisely.Respond "
    "conversationally and naturally. Do not dump raw data.\n\n";

}  // namespace

std::string content_text(const Json& record, std::string_view key) {
    if (!record.is_object()) {
        throw std::invalid_argument("a message of the list is not an object: " + py_repr(record));
    }
    return json_text(record, key);
}

void set_up_turn(TurnState& turn) {
    const std::optional<storage::LocalSettings> settings = storage::get_local_settings(turn.ctx.user_id);
    if (settings && settings->local_api_key) {
        turn.local_api_key = *settings->local_api_key;
    }
    if (turn.local_api_key.empty()) {
        core::tell_missing_cloud_key();
        throw HttpError(400, "Cloud API key is not configured.");
    }

    std::vector<std::string> system_parts;
    const Json& prepared = turn.messages;  // the context's prepared list, taken over by the turn
    // Read in place: a conditional with a fresh empty list would copy the whole list.
    if (prepared.is_array()) {
        for (const Json& message : prepared) {
            if (to_lower(trim(content_text(message, "role"))) != "system") continue;
            std::string content = trim(content_text(message, "content"));
            if (!content.empty()) system_parts.push_back(std::move(content));
        }
    }
    turn.system_prompt = trim(join(system_parts, "\n\n"));

    // The skill files are the user's own instructions: a turn that does not speak for the user
    // neither reads nor follows them.
    if (messaging::turn_permissions(turn.ctx.origin).owner_skills) {
        core::UserSkills skills = core::load_user_skills(turn.ctx.skill_category);
        turn.user_skills = std::move(skills.text);
        turn.skill_model_override = std::move(skills.model_override);
    }

    if (active_pack() == "general") {
        if (!turn.user_skills.empty()) {
            turn.system_prompt = trim(std::string(kSkillsPreamble) + trim(turn.system_prompt));
        } else {
            const std::string persona = core::load_pack_persona_text("general");
            if (!persona.empty()) {
                turn.system_prompt = trim(trim(persona) + "\n\n" + trim(turn.system_prompt));
            }
        }
        log_line(std::string("[PERSONA] ") + (turn.user_skills.empty() ? "FULL" : "MINIMAL") + " | " +
                 std::to_string(cp_length(turn.system_prompt)) + " chars");
    }
}

}  // namespace irvo::turn
