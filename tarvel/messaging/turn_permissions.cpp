/*
 * Turns an origin into permission flags: local gets all of them, owner_channel all but
 * keychain_output_in_answer, restricted_channel none.
 */
#include "tarvel/messaging/messaging.h"
#include "tarvel/messaging/turn_permissions_internal.h"

namespace irvo::messaging {

TurnPermissions TurnPermissions::none() {
    return TurnPermissions{};
}

TurnPermissions TurnPermissions::all() {
    TurnPermissions permissions;
    for (const TurnPermissionFlag& flag : kTurnPermissionFlags) permissions.*flag.flag = true;
    return permissions;
}

TurnPermissions turn_permissions(TurnOrigin origin) {
    switch (origin) {
        case TurnOrigin::local:
            return TurnPermissions::all();
        case TurnOrigin::owner_channel: {
            TurnPermissions permissions = TurnPermissions::all();
            permissions.keychain_output_in_answer = false;
            return permissions;
        }
        case TurnOrigin::restricted_channel:
            break;
    }
    // An origin outside the enumerators also ends here, so a new one gets nothing until it has a
    // case.
    return TurnPermissions::none();
}

}  // namespace irvo::messaging
