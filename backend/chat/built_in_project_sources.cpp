#include "backend/chat/chat.h"

namespace irvo::chat {

// The project search, evidence, knowledge and attachment-text areas are not part of this build
// yet: every source is empty, so a project chat gets no evidence, summary or semantic context
// and attachments no extracted text. Each area fills its member here when it lands.
ProjectSources built_in_project_sources() { return {}; }

}  // namespace irvo::chat
