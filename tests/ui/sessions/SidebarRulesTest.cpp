// The pure rules of the sessions sidebar: tags, selection order, drag payload, dropped text,
// expansion after rename and delete, menu entries and team entries, favourites.
#include "model/FavoriteSessions.h"
#include "model/QtPrinters.h"
#include "model/Json.h"
#include "model/SessionColor.h"
#include "team/TeamTag.h"
#include "ui/sessions/SessionRow.h"
#include "ui/sessions/SidebarMenuEntry.h"
#include "ui/sessions/SidebarTarget.h"

#include <gtest/gtest.h>

using namespace kol;
using E = SidebarMenuEntry;
using T = SidebarTarget;

namespace {

// The four ids differ only in their last digit, which is a letter, so a lower-cased copy is a
// different string for the same id. The tag and favourites tests rely on that.
const QUuid kA = QUuid::fromString(QStringLiteral("0A1B2C3D-0000-4000-8000-00000000000A"));
const QUuid kB = QUuid::fromString(QStringLiteral("0A1B2C3D-0000-4000-8000-00000000000B"));
const QUuid kC = QUuid::fromString(QStringLiteral("0A1B2C3D-0000-4000-8000-00000000000C"));
const QUuid kD = QUuid::fromString(QStringLiteral("0A1B2C3D-0000-4000-8000-00000000000D"));

QString text(const QUuid& id) { return json::uuidText(id); }

// Only the id, name and host are filled in. The rules tested with it look at ids and names, so
// everything else stays as a new Session has it.
Session session(const QUuid& id, const QString& name = {})
{
    Session s;
    s.id = id;
    s.name = name;
    s.host = QStringLiteral("h");
    return s;
}

QSet<QString> set(std::initializer_list<const char*> items)
{
    QSet<QString> s;
    for (const char* i : items)
        s.insert(QString::fromUtf8(i));
    return s;
}

} // namespace

TEST(SidebarTarget, ParsesEveryTagForm)
{
    // Prefixes are matched with their case, so "Root" falls back to Background. "folder:" with no
    // path means the same as "root". A team tag is passed on whole, even a bare "team:", because
    // its inner grammar belongs to TeamTag::parse. "fav:" is taken off once only, so what follows
    // must be a plain id: "fav:fav:" plus an id is Background, and so is an id in braces.
    const struct {
        std::optional<QString> tag;
        T expected;
    } cases[] = {
        {std::nullopt, T::Background{}},
        {QString(), T::Background{}},
        {QStringLiteral("root"), T::Folder{QString()}},
        {QStringLiteral("Root"), T::Background{}},
        {QStringLiteral("folder:"), T::Folder{QString()}},
        {QStringLiteral("folder:A/B"), T::Folder{QStringLiteral("A/B")}},
        {QStringLiteral("team:"), T::Team{QStringLiteral("team:")}},
        {QStringLiteral("team:f:12"), T::Team{QStringLiteral("team:f:12")}},
        {text(kA), T::SessionTarget{kA}},
        {text(kA).toLower(), T::SessionTarget{kA}},
        {QStringLiteral("fav:") + text(kA), T::SessionTarget{kA}},
        {QStringLiteral("fav:nope"), T::Background{}},
        {QStringLiteral("fav:fav:") + text(kA), T::Background{}},
        {QStringLiteral("{") + text(kA) + QStringLiteral("}"), T::Background{}},
        {QStringLiteral("whatever"), T::Background{}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SidebarTarget::fromTag(c.tag), c.expected) << c.tag.value_or(QStringLiteral("<none>")).toStdString();
}

TEST(SidebarSelection, SessionIDsFollowTheStoreOrderOnce)
{
    // The store order is B, A, C. kD is left out on purpose and plays a session that was deleted
    // while its tag was still selected.
    const QList<Session> order = {session(kB), session(kA), session(kC)};
    const QString deleted = text(kD);
    // kA is selected twice, as a favourite and as a plain row, and must come out once. The folder,
    // the root and the unknown kD give nothing. The team tag gives nothing either, although it
    // ends in the id of kC, which is in the store: a shared session is not a personal one.
    EXPECT_EQ(SidebarSelection::sessionIDs({QStringLiteral("fav:") + text(kA), text(kA), QStringLiteral("folder:X"), deleted,
                                            QStringLiteral("root"), QStringLiteral("team:s:F:") + text(kC)},
                                           order),
              QList<QUuid>{kA});
    // Selected as A then B, returned as B then A: the order of the store wins over the order of
    // selection.
    EXPECT_EQ(SidebarSelection::sessionIDs({text(kA), text(kB)}, order), (QList<QUuid>{kB, kA}));
    EXPECT_TRUE(SidebarSelection::sessionIDs({}, order).isEmpty());
}

TEST(SidebarSelection, DragPayloadCarriesTheSelectionOnlyWhenTheRowIsInIt)
{
    const QList<QUuid> selected = {kA, kB, kC};
    // Dragging a row outside the selection takes that row alone and leaves the three selected ones
    // behind.
    EXPECT_EQ(SidebarSelection::dragPayload(kD, selected), text(kD));
    // The dragged row is not moved to the front: dragging B still gives A, B, C in the order of
    // the list passed in. The newline between ids is one of the breaks that droppedIDs splits at.
    EXPECT_EQ(SidebarSelection::dragPayload(kB, selected), text(kA) + "\n" + text(kB) + "\n" + text(kC));
    EXPECT_EQ(SidebarSelection::dragPayload(kA, {}), text(kA));
}

TEST(SidebarSelection, DroppedTextSplitsAtEveryNewline)
{
    const QStringList abc = {QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C")};
    const struct {
        QStringList items;
        QStringList expected;
    } cases[] = {
        {{QStringLiteral("A\n\nB\r\nC")}, abc},
        {{QStringLiteral("A"), QStringLiteral("B\nC")}, abc},
        {{}, {}},
        {{QString()}, {}},
        {{QStringLiteral("A\rB\u000BC")}, abc},
        {{QStringLiteral("A\fB\u0085C")}, abc},
        {{QStringLiteral("A\u2028B\u2029C\n")}, abc},
        // A lone CR, then LF: CR LF is one break, but LF CR is two (empty piece dropped).
        {{QStringLiteral("A\n\rB")}, {QStringLiteral("A"), QStringLiteral("B")}},
        // No trimming and no checking.
        {{QStringLiteral(" A \n\tnot an id")}, {QStringLiteral(" A "), QStringLiteral("\tnot an id")}},
        {{QStringLiteral("\r\n\r\n")}, {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SidebarSelection::droppedIDs(c.items), c.expected) << c.items.join(QLatin1Char('|')).toStdString();
}

TEST(SidebarExpansion, RenameCarriesSubfoldersAndLeavesLookalikes)
{
    // "folder:AB" starts with the same characters as "folder:A" but is another folder. A match
    // therefore has to be the whole path or the path followed by "/"; a bare prefix test would
    // turn it into "folder:ZB".
    EXPECT_EQ(SidebarExpansion::moved(set({"folder:A", "folder:A/B", "folder:AB", "root"}), QStringLiteral("A"),
                                      QStringLiteral("Z")),
              set({"folder:Z", "folder:Z/B", "folder:AB", "root"}));
    // Both arguments are full paths, not last names. The parent "folder:Prod" stays, and
    // "Prod/Web/API" becomes "Prod/Front-End/API".
    EXPECT_EQ(SidebarExpansion::moved(set({"folder:Prod/Web", "folder:Prod/Web/API", "folder:Prod"}),
                                      QStringLiteral("Prod/Web"), QStringLiteral("Prod/Front-End")),
              set({"folder:Prod/Front-End", "folder:Prod/Front-End/API", "folder:Prod"}));
    // Renamed onto an expanded folder's name: both collapse into one tag.
    EXPECT_EQ(SidebarExpansion::moved(set({"folder:A", "folder:B"}), QStringLiteral("A"), QStringLiteral("B")),
              set({"folder:B"}));
}

TEST(SidebarExpansion, DeleteLiftsSubfoldersIntoTheParent)
{
    // The deleted folder's own tag goes and its part of the path is cut out of everything below
    // it: A/B/C becomes A/C and A/B/C/D becomes A/C/D.
    EXPECT_EQ(SidebarExpansion::deleted(set({"folder:A", "folder:A/B", "folder:A/B/C", "folder:A/B/C/D"}),
                                        QStringLiteral("A/B")),
              set({"folder:A", "folder:A/C", "folder:A/C/D"}));
    // A top-level folder has no parent path, so B/C becomes "folder:C" and not "folder:/C".
    // "folder:BC" is only a lookalike and stays.
    EXPECT_EQ(SidebarExpansion::deleted(set({"folder:B", "folder:B/C", "folder:BC", "root"}), QStringLiteral("B")),
              set({"folder:C", "folder:BC", "root"}));
}

TEST(SidebarExpansion, StoredTextIsSortedAndToleratesBlankLines)
{
    // The blank line and the second "folder:b" both disappear on reading.
    const QSet<QString> read = SidebarExpansion::read(QStringLiteral("folder:b\n\nfolder:a\nfolder:b"));
    EXPECT_EQ(read, set({"folder:a", "folder:b"}));
    // A QSet has no fixed order, so without sorting the same set could be written differently from
    // one run to the next. Lines are joined by newlines, with none at the end.
    EXPECT_EQ(SidebarExpansion::write(read), QStringLiteral("folder:a\nfolder:b"));
    EXPECT_EQ(SidebarExpansion::write({}), QString());
    EXPECT_TRUE(SidebarExpansion::read(QString()).isEmpty());
}

TEST(SidebarMenu, EntriesByTarget)
{
    // These four close the menu of both the background and the root folder, and are added to the
    // expected lists below.
    const QList<E> imports = {E::importMobaXterm, E::importTermius, E::importRDP, E::importArchive};
    // The folder with an empty path is the root: it has no rename or delete entry and gets the
    // imports instead. For team tags this function knows no member and no rights, so a shared
    // folder gets only open and leave, while a shared session or an unknown kind such as "team:x"
    // gets an empty menu.
    const struct {
        T target;
        QList<E> expected;
    } cases[] = {
        {T::SessionTarget{kA},
         {E::run, E::edit, E::duplicate, E::toggleFavorite, E::exportSession, E::separator, E::deleteSession,
          E::separator, E::newSessionHere}},
        {T::Selection{{kA, kB}},
         {E::openSelection, E::moveSelection, E::favoriteSelection, E::exportSelection, E::separator,
          E::deleteSelection}},
        {T::Folder{QStringLiteral("A")},
         {E::newSessionInFolder, E::exportFolder, E::newSubfolder, E::renameFolder, E::separator, E::deleteFolder}},
        {T::Folder{QString()}, QList<E>{E::newSessionInFolder, E::exportFolder, E::newSubfolder, E::separator} + imports},
        {T::Background{}, QList<E>{E::newSession, E::newFolder, E::separator} + imports},
        {T::Team{QStringLiteral("team:f:AB")}, {E::teamOpenFolder, E::separator, E::teamLeave}},
        {T::Team{QStringLiteral("team:s:AB:") + text(kA)}, {}},
        {T::Team{QStringLiteral("team:x")}, {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SidebarMenu::entries(c.target), c.expected);
    // Has to be changed along with any entry added to or removed from the list.
    EXPECT_EQ(SidebarMenu::allEntries().size(), 36);
}

TEST(SidebarMenu, TeamEntriesFollowRights)
{
    const TeamTag::Kind folder = TeamTag::Folder{QStringLiteral("AB")};
    const TeamTag::Kind sub = TeamTag::Subfolder{QStringLiteral("AB"), QStringLiteral("x/y")};
    const TeamTag::Kind shared = TeamTag::SharedSession{QStringLiteral("AB"), kA};
    // Without a second argument the rights stay nullopt, meaning that none are stored and only the
    // role speaks. That differs from a stored list that is empty.
    const auto as = [](TeamRole role, std::optional<QStringList> rights = std::nullopt) {
        TeamMember m;
        m.role = role;
        m.rights = std::move(rights);
        return m;
    };
    // The list is always set, even when empty: member({}) is a member with explicitly no rights,
    // not one whose rights are unknown.
    const auto member = [&](std::initializer_list<const char*> rights) {
        QStringList l;
        for (const char* r : rights)
            l.append(QString::fromLatin1(r));
        return as(TeamRole::member, l);
    };
    // The two functions answer separately. This pair says no, then yes, and its case below gets
    // the delete entry alone although the member has no rights at all.
    TeamSubfolderRules deleteOnly{[](const QString&) { return false; }, [](const QString&) { return true; }};
    // The second function accepts only "x/y", the path inside `sub`, so the case using it also
    // checks that the path arrives without the folder id "AB".
    TeamSubfolderRules both{[](const QString&) { return true; }, [](const QString& p) { return p == "x/y"; }};
    // Null rules mean that the member's rights decide alone. On a subfolder, "edit" then opens
    // rename and delete, and so do "create" and "delete" together, but "delete" by itself opens
    // nothing. An unknown member gets nothing on a session or subfolder, yet can still open and
    // leave a shared folder. A separator stands only between two groups, so a menu of one entry
    // has none.
    const struct {
        TeamTag::Kind kind;
        std::optional<TeamMember> me;
        const TeamSubfolderRules* rules;
        QList<E> expected;
    } cases[] = {
        {folder, as(TeamRole::owner), nullptr,
         {E::teamOpenFolder, E::teamNewSession, E::teamNewSubfolder, E::teamRenameShared, E::teamAddMember,
          E::separator, E::teamDeleteShared, E::teamLeave}},
        {folder, member({"connect"}), nullptr, {E::teamOpenFolder, E::separator, E::teamLeave}},
        {folder, std::nullopt, nullptr, {E::teamOpenFolder, E::separator, E::teamLeave}},
        {folder, as(TeamRole::admin), nullptr,
         {E::teamOpenFolder, E::teamNewSession, E::teamNewSubfolder, E::separator, E::teamLeave}},
        {shared, as(TeamRole::connect), nullptr, {E::teamConnect}},
        {shared, as(TeamRole::connectHidden), nullptr, {E::teamConnect}},
        {shared, member({"connect", "edit", "delete"}), nullptr,
         {E::teamConnect, E::teamMove, E::separator, E::teamRemoveSession}},
        {shared, std::nullopt, nullptr, {}},
        // Stored rights outside the eight names count for nothing.
        {shared, member({"connect", "everything"}), nullptr, {E::teamConnect}},
        {sub, member({}), &deleteOnly, {E::teamDeleteSubfolder}},
        {sub, member({"create"}), &both,
         {E::teamNewSession, E::teamNewSubfolder, E::teamRenameSubfolder, E::separator, E::teamDeleteSubfolder}},
        {sub, std::nullopt, nullptr, {}},
        {sub, member({"edit"}), nullptr, {E::teamRenameSubfolder, E::separator, E::teamDeleteSubfolder}},
        {sub, member({"create", "delete"}), nullptr,
         {E::teamNewSession, E::teamNewSubfolder, E::teamRenameSubfolder, E::separator, E::teamDeleteSubfolder}},
        {sub, member({"delete"}), nullptr, {}},
    };
    // The cases have no names; the number printed on failure is the position in the table, counted
    // from 0.
    int i = 0;
    for (const auto& c : cases)
        EXPECT_EQ(SidebarMenu::teamEntries(c.kind, c.me, c.rules), c.expected) << "case " << i++;
}

TEST(SidebarMenu, TitlesWithCountsAndStates)
{
    EXPECT_EQ(SidebarMenu::title(E::openSelection, 3), QStringLiteral("Ouvrir les 3 sessions"));
    EXPECT_EQ(SidebarMenu::title(E::exportSelection, 12), QStringLiteral("Exporter les 12 sessions…"));
    EXPECT_EQ(SidebarMenu::title(E::deleteSelection, 2), QStringLiteral("Supprimer les 2 sessions…"));
    // The last flag marks the root folder, where exporting the folder means exporting every
    // session. The flag before it says that the session is already a favourite.
    EXPECT_EQ(SidebarMenu::title(E::exportFolder, 0, false, true), QStringLiteral("Exporter toutes les sessions…"));
    EXPECT_EQ(SidebarMenu::title(E::exportFolder), QStringLiteral("Exporter ce dossier…"));
    EXPECT_EQ(SidebarMenu::title(E::toggleFavorite, 0, true), QStringLiteral("Retirer des favoris"));
    EXPECT_EQ(SidebarMenu::title(E::favoriteSelection), QStringLiteral("Ajouter aux favoris"));
    // The position in the enum carries meaning: entries declared before `separator` must have a
    // title here, while `separator` and whatever follows it must give an empty one. A new personal
    // entry declared after it would fail this check.
    for (const E e : SidebarMenu::allEntries()) {
        const bool personal = static_cast<int>(e) < static_cast<int>(E::separator);
        EXPECT_EQ(!SidebarMenu::title(e).isEmpty(), personal) << static_cast<int>(e);
    }
}

TEST(SidebarMenu, MoveTargetsInNameOrderWithArrows)
{
    // Given out of order on purpose. Numbers compare by value and case is ignored, so "dossier 2"
    // comes before "Dossier 10"; plain text order would put the capital D and the 1 first.
    const QList<SidebarMenu::MoveTarget> targets = SidebarMenu::moveTargets(
        {QStringLiteral("Dossier 10"), QStringLiteral("Prod/Web"), QStringLiteral("dossier 2"), QStringLiteral("Prod")});
    QStringList titles;
    for (const auto& t : targets)
        titles.append(t.title);
    EXPECT_EQ(titles, (QStringList{QStringLiteral("dossier 2"), QStringLiteral("Dossier 10"), QStringLiteral("Prod"),
                                   QStringLiteral("Prod \u203A Web")}));
    // Only the title gets the arrow; the path keeps its "/" because it is what names the folder.
    EXPECT_EQ(targets.last().path, QStringLiteral("Prod/Web"));
}

TEST(SidebarMenu, FavouritesOfASelection)
{
    const QStringList favorites = {text(kC), text(kA)};
    // Adding appends only the missing ones, in selection order, after the existing favourites.
    EXPECT_EQ(SidebarMenu::favoritesAfter(favorites, {kA, kB, kD}, false), (QStringList{text(kC), text(kA), text(kB), text(kD)}));
    // Removing takes out every occurrence: A, B, A without A leaves just B, so a list that holds a
    // duplicate is cleared in one go.
    EXPECT_EQ(SidebarMenu::favoritesAfter({text(kA), text(kB), text(kA)}, {kA}, true), QStringList{text(kB)});
    // One selected session that is not a favourite is enough to make this false; here it is B.
    EXPECT_FALSE(SidebarMenu::allFavorites(favorites, {kA, kB}));
    EXPECT_TRUE(SidebarMenu::allFavorites(favorites, {kA, kC}));
    EXPECT_EQ(FavoriteSessions::toggled(kA, {text(kA), text(kB), text(kA)}), QStringList{text(kB)});
    // A newly added favourite goes to the end of the list.
    EXPECT_EQ(FavoriteSessions::toggled(kA, {text(kB)}), (QStringList{text(kB), text(kA)}));
    const QList<Session> stored = {session(kA, "zeta"), session(kB, "Alpha"), session(kC, "beta")};
    // The third text is kA again in lower case. Ids are compared as ids, not as strings, so it
    // adds no second row. The result follows the names, not the list or the store: Alpha (B) comes
    // before zeta (A).
    const QList<Session> favs = FavoriteSessions::favorites(stored, {text(kA), text(kB), text(kA).toLower()});
    // Stops the test here on a wrong size, since the lines below index into the list.
    ASSERT_EQ(favs.size(), 2);
    EXPECT_EQ(favs[0].id, kB);
    EXPECT_EQ(favs[1].id, kA);
}

TEST(TeamTag, Grammar)
{
    using K = std::optional<TeamTag::Kind>;
    // For a folder, what follows a second colon is ignored: "team:f:A:B" is folder A. For a
    // subfolder, the rest belongs to the path, colons included, so "x:y" stays whole. A subfolder
    // or session tag without its last part is refused, as is a session whose id does not parse.
    // The prefix is case-sensitive, the id is not.
    const struct {
        const char* tag;
        K expected;
    } cases[] = {
        {"team:f:", TeamTag::Folder{QString()}},
        {"team:f:A:B", TeamTag::Folder{QStringLiteral("A")}},
        {"team:d:A", std::nullopt},
        {"team:s:A", std::nullopt},
        {"team:d:A:x:y", TeamTag::Subfolder{QStringLiteral("A"), QStringLiteral("x:y")}},
        {"team:s:A:not-a-uuid", std::nullopt},
        {"team:s:A:0a1b2c3d-0000-4000-8000-00000000000a", TeamTag::SharedSession{QStringLiteral("A"), kA}},
        {"team:", std::nullopt},
        {"team:x:A:B", std::nullopt},
        {"Team:f:A", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TeamTag::parse(QString::fromUtf8(c.tag)), c.expected) << c.tag;
}

TEST(SessionRow, HelpTextAndTint)
{
    // Agent forwarding is set whatever the type, which lets the sftp case below show that only ssh
    // mentions it.
    const auto make = [](SessionType type, const char* user, const char* host, qint64 port, bool agent) {
        Session s;
        s.type = type;
        s.username = QString::fromUtf8(user);
        s.host = QString::fromUtf8(host);
        s.port = port;
        s.ssh.agentForwarding = agent;
        return s;
    };
    // The port is left out when it is the usual one for the type (23 for telnet, 22 for ssh and
    // sftp) and for a browser session when it is 0. A serial line shows its 9600. An empty user
    // name leaves no "@" behind.
    const struct {
        Session session;
        QString expected;
    } cases[] = {
        {make(SessionType::telnet, "", "sw1", 23, false), label(SessionType::telnet) + " - sw1"},
        {make(SessionType::telnet, "", "sw1", 2323, false), label(SessionType::telnet) + " - sw1:2323"},
        {make(SessionType::browser, "", "intra", 0, false), label(SessionType::browser) + " - intra"},
        {make(SessionType::browser, "", "intra", 8080, false), label(SessionType::browser) + " - intra:8080"},
        {make(SessionType::ssh, "root", "web", 22, false), label(SessionType::ssh) + " - root@web"},
        {make(SessionType::ssh, "root", "web", 22, true), label(SessionType::ssh) + " - root@web\nAgent forwarding activé"},
        {make(SessionType::sftp, "u", "web", 22, true), label(SessionType::sftp) + " - u@web"},
        {make(SessionType::serial, "", "/dev/ttyUSB0", 9600, false), label(SessionType::serial) + " - /dev/ttyUSB0:9600"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SessionRow::helpText(c.session), c.expected);
    // Markup in a host name is shown as typed.
    EXPECT_EQ(SessionRow::plainToolTip(QStringLiteral("<b>x</b>\ny")),
              QStringLiteral("<p style='white-space:pre'>&lt;b&gt;x&lt;/b&gt;\ny</p>"));

    // No tint is chosen yet, so the session takes the colour of its type; once iconTint is set
    // below, that choice wins.
    Session rdp = make(SessionType::rdp, "", "w", 3389, false);
    EXPECT_EQ(tint(rdp), tint(SessionType::rdp));
    // Guards against a tint function that gives the same colour for every type, which the
    // comparison above would not notice.
    EXPECT_NE(tint(SessionType::rdp), tint(SessionType::ftp));
    EXPECT_EQ(tint(SessionType::ftp), color(SessionTint::orange));
    rdp.iconTint = SessionTint::red;
    EXPECT_EQ(tint(rdp), color(SessionTint::red));
}
