#pragma once
// Putting one personal session into a shared folder. When it uses a saved credential, that
// credential goes with it, password included, but only after the user agreed and proved who they
// are; declining either shares nothing.

#include "model/Session.h"
#include "team/TeamControllerRecords.h"
#include "ui/team/TeamAsks.h"

#include <exception>
#include <functional>

namespace kol {

class CredentialStore;
class TeamController;

namespace TeamShare {

// `done(shared, error)` once on the GUI thread: true when written; false with no error when the
// user declined (nothing written); an error when a write failed (after a failed credential write
// the session is not written).
void share(TeamController& team, const Session& session, const TeamSelection& selection, const QString& path,
           const CredentialStore& credentials, const TeamAsks& asks,
           std::function<void(bool shared, std::exception_ptr error)> done);

} // namespace TeamShare

} // namespace kol
