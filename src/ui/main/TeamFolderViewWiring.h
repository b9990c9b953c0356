#pragma once
// Puts the shared folder page into the main window's content: TabContent builds it when no tab is
// selected and a folder is selected in the application state.

namespace kol {

class CredentialAccess;
struct TabViews;

namespace TeamFolderViewWiring {
// `access` checks the owner before a password is copied or shared; it outlives the views.
void install(TabViews& views, CredentialAccess& access);
} // namespace TeamFolderViewWiring

} // namespace kol
