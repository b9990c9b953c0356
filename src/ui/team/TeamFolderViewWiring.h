#pragma once
// Puts the shared folder page into the main window's content: TabContent builds it when no tab is
// selected and a folder is selected in the application state.

namespace kol {

class AppState;
struct TabViews;

namespace TeamFolderViewWiring {
void install(AppState& state, TabViews& views);
} // namespace TeamFolderViewWiring

} // namespace kol
