// What the user is told about relay failures: problems, debug codes, transient flags, actions,
// the delay wording, the log line, and the texts of peer-file issues and pending team joins.
#include "relay/RelayFailure.h"

#include "crypto/SyncFileCodec.h"
#include "relay/RelayError.h"
#include "relay/SyncIssue.h"
#include "relay/SyncStorage.h"

#include "model/Errors.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using namespace kol;

namespace {

// One row of the table below: an error and its context, then the parts of the failure they must
// give. The message is not listed, since the test takes it from messageFor.
struct MakeCase {
    RelayError error;
    RelayContext context;
    RelayProblem problem;
    const char* code;
    bool transient;
    std::optional<RelayAction> action;
};

} // namespace

// A problem alone does not settle the rest. serverUnavailable comes with the code
// offline:nsurlerror_-1001 or http_503, depending on the error, and an unauthorized error offers
// enterNewKey in the sync context but no action in the team one.
TEST(RelayFailureTest, RelayErrorsMapOntoProblemsCodesAndActions)
{
    using K = RelayError::Kind;
    using P = RelayProblem;
    const auto sync = RelayContext::sync;
    const auto team = RelayContext::team;
    const MakeCase cases[] = {
        {RelayError::offline(RelayNetworkFailure::noInternet()), sync, P::noInternet, "offline:no_internet", true, {}},
        {RelayError::offline(RelayNetworkFailure::unreachable(-1001)), sync, P::serverUnavailable, "offline:nsurlerror_-1001", true, {}},
        {RelayError::unavailable(503), sync, P::serverUnavailable, "http_503", true, {}},
        {RelayError::server("http_409"), sync, P::refused, "server:http_409", true, {}},
        {RelayError(K::notConfigured), sync, P::notConfigured, "not_configured", false, {}},
        {RelayError(K::invalidResponse), sync, P::badReply, "invalid_response", true, {}},
        {RelayError(K::unauthorized), sync, P::invalidToken, "invalid_token", false, RelayAction::enterNewKey},
        {RelayError(K::unauthorized), team, P::invalidToken, "invalid_token", false, {}},
        {RelayError(K::notFound), sync, P::notFound, "not_found", true, {}},
        {RelayError(K::tooLarge), team, P::tooLarge, "too_large", false, {}},
        {RelayError(K::rateLimited), sync, P::rateLimited, "rate_limited", true, {}},
        {RelayError(K::quotaExceeded), sync, P::quotaExceeded, "quota_exceeded", false, {}},
        {RelayError(K::tooManyDevices), sync, P::tooManyDevices, "too_many_devices", false, {}},
        {RelayError(K::conflict), sync, P::conflict, "etag_mismatch", true, {}},
    };
    for (const MakeCase& c : cases) {
        // Names the row in a failure message. The two unauthorized rows share the code
        // invalid_token, so there the compared values tell them apart. The checks are EXPECTs, so
        // one wrong row does not hide those after it.
        SCOPED_TRACE(c.code);
        const RelayFailure failure = RelayFailure::make(c.error, c.context);
        EXPECT_EQ(failure.problem, c.problem);
        EXPECT_EQ(failure.debugCode, QString::fromLatin1(c.code));
        EXPECT_EQ(failure.isTransient, c.transient);
        EXPECT_EQ(failure.action, c.action);
        // Ties make to messageFor called without a delay; the wording itself is checked in the
        // tests below.
        EXPECT_EQ(failure.message, RelayFailure::messageFor(c.problem, c.context));
    }
}

// The same error speaks of the synchronisation key to one reader and of the shared folder to
// another, so a text changed for one context must be looked at in the other.
TEST(RelayFailureTest, WordingDependsOnTheContextWhereItMust)
{
    const RelayError unauthorized(RelayError::Kind::unauthorized);
    EXPECT_TRUE(RelayFailure::make(unauthorized, RelayContext::sync).message.startsWith("La clé de synchronisation"));
    EXPECT_TRUE(RelayFailure::make(unauthorized, RelayContext::team).message.contains("dossier partagé"));
    // The error's own text is the sync sentence without a delay.
    EXPECT_EQ(QString::fromUtf8(unauthorized.what()), RelayFailure::make(unauthorized, RelayContext::sync).message);
    // An error knows no context, so its own message has to be the sync one.
    EXPECT_EQ(RelayError(RelayError::Kind::quotaExceeded).message(),
              RelayFailure::messageFor(RelayProblem::quotaExceeded, RelayContext::sync));
    EXPECT_NE(RelayFailure::messageFor(RelayProblem::quotaExceeded, RelayContext::sync),
              RelayFailure::messageFor(RelayProblem::quotaExceeded, RelayContext::team));
    // No text names the Mac, nor elides the application's name.
    for (int p = 0; p <= int(RelayProblem::conflict); ++p)
        for (const auto context : {RelayContext::sync, RelayContext::team})
            for (const std::optional<double> delay : {std::optional<double>(), std::optional<double>(120)}) {
                // Goes through the problems by number, from 0 up to conflict. This covers them all
                // only while their values follow one another and conflict is the last, so a new
                // problem belongs before it.
                const QString text = RelayFailure::messageFor(RelayProblem(p), context, delay);
                EXPECT_FALSE(text.isEmpty());
                EXPECT_FALSE(text.contains("Mac")) << text.toStdString();
                EXPECT_FALSE(text.contains("d'Kolvenmark")) << text.toStdString();
            }
}

// 89 seconds are 1.48 minutes and give 1, while 90 are exactly 1.5 and give 2. The 150 seconds
// tell half up from half to even: 2.5 gives 3, not 2. Zero and negative delays still read as one
// minute, so the text never announces a retry in 0 minutes.
TEST(RelayFailureTest, DelaysAreWholeMinutesRoundedHalfUp)
{
    const std::pair<double, const char*> cases[] = {
        {30, "1 minute"}, {89, "1 minute"}, {90, "2 minutes"}, {150, "3 minutes"}, {240, "4 minutes"},
        {1800, "30 minutes"}, {60, "1 minute"}, {0, "1 minute"}, {-300, "1 minute"},
    };
    for (const auto& [seconds, expected] : cases)
        EXPECT_EQ(RelayFailure::delayText(seconds), QString::fromUtf8(expected)) << seconds;

    // A known delay replaces the closing advice to try again in a few minutes. Thirty seconds are
    // half a minute and are shown as 1 minute.
    const QString withDelay = RelayFailure::messageFor(RelayProblem::serverUnavailable, RelayContext::sync, 30);
    EXPECT_TRUE(withDelay.endsWith("nouvel essai automatique dans 1 minute.")) << withDelay.toStdString();
    EXPECT_TRUE(RelayFailure::messageFor(RelayProblem::serverUnavailable, RelayContext::sync)
                    .endsWith("réessayez dans quelques minutes."));
    // Here the retry is a sentence of its own, with a capital, where serverUnavailable has it
    // inside a sentence: the problems share the delay text, not the words around it.
    EXPECT_TRUE(RelayFailure::messageFor(RelayProblem::rateLimited, RelayContext::team, 1800)
                    .endsWith("Nouvel essai automatique dans 30 minutes."));
    EXPECT_TRUE(RelayFailure::messageFor(RelayProblem::badReply, RelayContext::sync, 90).endsWith("dans 2 minutes."));
    // Problems without a delay wording ignore the delay.
    EXPECT_EQ(RelayFailure::messageFor(RelayProblem::conflict, RelayContext::sync, 90),
              RelayFailure::messageFor(RelayProblem::conflict, RelayContext::sync));
}

// Errors of the storage, of a file or of any other kind give a failure with no problem and no
// action, and never a transient one. Some keep a code of their own, such as file:too_large; a
// damaged file and a plain exception both become "local".
TEST(RelayFailureTest, LocalErrorsAreNotRelayProblems)
{
    struct Case {
        // A function and not a stored error, because the rows use different exception types and
        // each must reach make as its own type.
        std::function<RelayFailure()> make;
        const char* code;
    };
    const Case cases[] = {
        {[] { return RelayFailure::make(SyncStorageError(SyncStorageError::Kind::unsafeName), RelayContext::sync); },
         "storage:unsafe_name"},
        {[] { return RelayFailure::make(SyncStorageError(SyncStorageError::Kind::tooLarge), RelayContext::team); },
         "storage:too_large"},
        {[] { return RelayFailure::make(SyncFileError(SyncFileError::Kind::tooLarge), RelayContext::sync); },
         "file:too_large"},
        {[] { return RelayFailure::make(SyncFileError(SyncFileError::Kind::damaged), RelayContext::sync); }, "local"},
        {[] { return RelayFailure::make(std::runtime_error("disk full"), RelayContext::sync, 60); }, "local"},
    };
    for (const Case& c : cases) {
        const RelayFailure failure = c.make();
        EXPECT_EQ(failure.debugCode, QString::fromLatin1(c.code));
        // Holds for the last row too, which passes a delay of 60: a delay does not make a local
        // error transient.
        EXPECT_FALSE(failure.problem);
        EXPECT_FALSE(failure.action);
        EXPECT_FALSE(failure.isTransient);
        EXPECT_FALSE(failure.message.isEmpty());
    }
    EXPECT_EQ(RelayFailure::make(SyncStorageError(SyncStorageError::Kind::unsafeName), RelayContext::sync).message,
              "Un nom de fichier reçu n'est pas valable : il est ignoré.");
    // An exception without wording of its own is shown with its what() text as it stands, whereas
    // the storage error above has a sentence for the user.
    EXPECT_EQ(RelayFailure::make(std::runtime_error("disk full"), RelayContext::sync).message, "disk full");
}

TEST(RelayFailureTest, TheLogLineCarriesContextCodeAndCountOnly)
{
    const RelayFailure failure = RelayFailure::make(RelayError::offline(RelayNetworkFailure::noInternet()), RelayContext::sync);
    EXPECT_EQ(RelayLog::line(failure, RelayContext::sync, 3), "relais sync : offline:no_internet (échec 3 de suite)");
    // The reason given by the server becomes part of the code after "server:", and so reaches the
    // log line.
    const RelayFailure refused = RelayFailure::make(RelayError::server("bad_box"), RelayContext::team);
    const QString line = RelayLog::line(refused, RelayContext::team, 1);
    EXPECT_EQ(line, "relais team : server:bad_box (échec 1 de suite)");
    // The user's sentence stays out of the log; the code is enough to find the problem.
    EXPECT_FALSE(line.contains(refused.message));
    RelayLog::record(failure, RelayContext::sync, 3);  // reaches the system log without failing
}

// One issue object is changed step by step, so fields set earlier, such as the device name and the
// detail, are still there when a later kind is checked.
TEST(RelayFailureTest, PeerFileIssuesHaveTheirSentence)
{
    SyncIssue issue;
    issue.file = QStringLiteral("00000000000000000000000000000001.kolsync");
    issue.kind = SyncIssue::Kind::duplicateDeviceID;
    // With no device name the sentence says "un fichier" in its place; the name in the file field
    // is not shown.
    EXPECT_EQ(issue.message(), "Deux appareils utilisent le même identifiant (« un fichier ») : fichier refusé. Vos "
                               "données ne sont pas touchées.");
    issue.deviceName = QStringLiteral("Portable de Lise");
    EXPECT_TRUE(issue.message().contains("(« Portable de Lise »)"));

    // The payloads are never shown.
    issue.kind = SyncIssue::Kind::unreadable;
    issue.detail = QStringLiteral("secret detail");
    EXPECT_FALSE(issue.message().contains("secret"));
    issue.kind = SyncIssue::Kind::newerFormat;
    issue.version = 9;
    // The whole sentence is compared, so neither the version 9 nor the detail still set from above
    // may appear in it.
    EXPECT_EQ(issue.message(), "Un fichier vient d'une version plus récente de Kolvenmark. Mettez l'application à jour.");
    // Three refusals share one sentence.
    issue.kind = SyncIssue::Kind::invalid;
    // Kept to compare the next two kinds with it, so the sentence may be reworded without touching
    // this test, provided the three stay the same.
    const QString refused = issue.message();
    issue.kind = SyncIssue::Kind::rollback;
    EXPECT_EQ(issue.message(), refused);
    issue.kind = SyncIssue::Kind::damaged;
    EXPECT_EQ(issue.message(), refused);
}

// The first argument is refused, the second expired. With both true, the title and the help must
// be those of a refusal; with neither, the join is still under way.
TEST(RelayFailureTest, ARefusedJoinWinsOverAnExpiredOne)
{
    EXPECT_EQ(TeamPendingJoin::stateText(true, true), TeamPendingJoin::stateText(true, false));
    EXPECT_EQ(TeamPendingJoin::stateHelp(true, true), TeamPendingJoin::stateHelp(true, false));
    EXPECT_TRUE(TeamPendingJoin::stateText(true, false).startsWith("Ce code a déjà servi"));
    EXPECT_TRUE(TeamPendingJoin::stateText(false, true).startsWith("Pas de réponse."));
    EXPECT_EQ(TeamPendingJoin::stateText(false, false), "Connexion à l'équipe…");
    // The 15 minutes are written in the sentence, so a change of that limit has to be made in the
    // text and here as well.
    EXPECT_EQ(TeamPendingJoin::stateHelp(false, true), "L'app de l'administrateur n'a pas répondu en 15 minutes.");
}

// Fixes the stored form to the letter, because a join already saved must still be readable: a
// renamed key fails the comparison of the dump.
TEST(RelayFailureTest, APendingJoinIsStoredUnderItsKeys)
{
    TeamPendingJoin join;
    // Stored in capitals and without braces, unlike what QUuid::toString gives by default.
    join.id = QUuid::fromString(QStringLiteral("6F9619FF-8B86-D011-B42D-00C04FC964FF"));
    join.code = QStringLiteral("K7-2QX");
    join.requestName = QStringLiteral("Poste de Lise");
    join.requestHash = QStringLiteral("ab12");
    join.memberName = QStringLiteral("Lise");
    // A UTC time, which is why the stored text ends in Z.
    join.created = QDateTime(QDate(2026, 5, 4), QTime(9, 30), Qt::UTC);
    join.refused = true;
    const nlohmann::json json = join.toJson();
    // nlohmann::json sorts the keys of an object, so the expected text is in alphabetical order
    // whatever the order in which toJson sets them.
    EXPECT_EQ(json.dump(), R"({"code":"K7-2QX","created":"2026-05-04T09:30:00Z","id":"6F9619FF-8B86-D011-B42D-00C04FC964FF",)"
                           R"("memberName":"Lise","refused":true,"requestHash":"ab12","requestName":"Poste de Lise"})");
    EXPECT_EQ(TeamPendingJoin::fromJson(json), join);
    for (const char* key : {"id", "code", "created", "refused"}) {
        // A fresh copy each round, so exactly one key is absent at a time. Each of these four is
        // required, and its absence is an error, not a default value.
        nlohmann::json broken = json;
        broken.erase(key);
        EXPECT_THROW(TeamPendingJoin::fromJson(broken), DecodeError) << key;
    }
    nlohmann::json wrong = json;
    // A key of the wrong type is refused like an absent one: the text "yes" is not taken for true.
    wrong["refused"] = "yes";
    EXPECT_THROW(TeamPendingJoin::fromJson(wrong), DecodeError);
}
