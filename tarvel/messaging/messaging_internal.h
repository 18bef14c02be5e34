#pragma once

// What the files of the messaging area share among themselves, one header per concern.

#include "tarvel/messaging/messaging_state_internal.h"
#include "tarvel/messaging/clock_internal.h"
#include "tarvel/messaging/relay_internal.h"
#include "tarvel/messaging/turn_permissions_internal.h"
#include "tarvel/messaging/bridges_internal.h"
#include "tarvel/messaging/email_approval_internal.h"
#include "tarvel/messaging/morning_briefing_internal.h"
#include "tarvel/messaging/shared_internal.h"
