#pragma once
// The one way a shared session is opened: with the folder's shared credential when it has one,
// never with a personal credential of the same id, and recorded in the folder's journal once a tab
// was actually opened.

#include "team/TeamControllerRecords.h"
#include "team/TeamFolderState.h"

namespace kol {

class AppState;
class TeamController;

namespace TeamConnect {

// Nothing without the folder's state or without the "connect" right. True when the application
// opened the session (only then is "connect" journalled: a session refused by its checks opened
// nothing the members should read about).
bool connect(TeamController& team, const TeamSessionItem& item, const TeamSelection& selection, AppState& state);

} // namespace TeamConnect

} // namespace kol
