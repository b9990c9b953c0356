// Folder paths, the sessions tree with its search, and the orderings of folders and sessions.
#include "QtPrinters.h"
#include "model/Json.h"
#include "model/SessionTree.h"

#include <gtest/gtest.h>

using namespace kol;

namespace {

Session session(const char* name, const char* folder = "", const char* host = "", const char* user = "")
{
    Session s;
    s.name = QString::fromUtf8(name);
    s.folder = QString::fromUtf8(folder);
    s.host = QString::fromUtf8(host);
    s.username = QString::fromUtf8(user);
    return s;
}

// One line per node, indented by depth: "+name" for folders, "-name" for sessions.
QStringList outline(const std::vector<SessionNode>& nodes, int depth = 0)
{
    QStringList lines;
    for (const SessionNode& n : nodes) {
        lines << QString(depth * 2, QLatin1Char(' ')) + (n.isFolder() ? QLatin1Char('+') : QLatin1Char('-')) + n.name;
        if (n.children)
            lines += outline(*n.children, depth + 1);
    }
    return lines;
}

QSet<QString> set(std::initializer_list<const char*> paths)
{
    QSet<QString> s;
    for (const char* p : paths)
        s.insert(QString::fromUtf8(p));
    return s;
}

} // namespace

TEST(SessionTreePaths, NormalizeJoinParentName)
{
    const struct {
        const char* path;
        const char* normalized;
    } cases[] = {
        {" a / b ", "a/b"},      {"/a//b/", "a/b"},         {" / ", ""},
        {"", ""},                {"\u00A0Clients\t/ACME", "Clients/ACME"},
        {"a\n/b", "a\n/b"},  // a line break is not white space here
        {"Client 2/Prod", "Client 2/Prod"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SessionTree::normalize(QString::fromUtf8(c.path)), QString::fromUtf8(c.normalized)) << c.path;

    EXPECT_EQ(SessionTree::join(QString(), QStringLiteral("b")), QStringLiteral("b"));
    EXPECT_EQ(SessionTree::join(QStringLiteral("a"), QString()), QStringLiteral("a"));
    EXPECT_EQ(SessionTree::join(QStringLiteral("a/"), QStringLiteral(" b")), QStringLiteral("a// b"));
    EXPECT_EQ(SessionTree::parent(QStringLiteral("a/b/c")), QStringLiteral("a/b"));
    EXPECT_EQ(SessionTree::parent(QStringLiteral("a")), QString());
    EXPECT_EQ(SessionTree::name(QStringLiteral("a/b/c")), QStringLiteral("c"));
    EXPECT_EQ(SessionTree::name(QStringLiteral("a/")), QString());
}

TEST(SessionTreePaths, AllFolderPathsAddsAncestorsAndSorts)
{
    const QList<Session> sessions = {session("s", "Client 10/Prod"), session("t"), session("u", "beta")};
    EXPECT_EQ(SessionTree::allFolderPaths(set({"A/B"}), {}), (QStringList{QStringLiteral("A"), QStringLiteral("A/B")}));
    EXPECT_EQ(SessionTree::allFolderPaths(set({"Client 2", "alpha/x/y"}), sessions),
              (QStringList{QStringLiteral("alpha"), QStringLiteral("alpha/x"), QStringLiteral("alpha/x/y"),
                           QStringLiteral("beta"), QStringLiteral("Client 2"), QStringLiteral("Client 10"),
                           QStringLiteral("Client 10/Prod")}));
}

TEST(SessionTreeOrder, LocalizedNumericCaseInsensitiveWithFixedTies)
{
    QList<Session> sessions = {session("srv10"), session("srv2"), session("Srv1"), session("Été"), session("ete"),
                               session("zulu"), session("Ete")};
    SessionTree::sortSessions(sessions);
    QStringList names;
    for (const Session& s : sessions)
        names << s.name;
    EXPECT_EQ(names, (QStringList{QStringLiteral("ete"), QStringLiteral("Ete"), QStringLiteral("Été"),
                                  QStringLiteral("Srv1"), QStringLiteral("srv2"), QStringLiteral("srv10"),
                                  QStringLiteral("zulu")}));
    EXPECT_LT(SessionTree::compareNames(QStringLiteral("Client 2"), QStringLiteral("Client 10")), 0);
    // Texts that differ only in letter case still get one order, whatever order they come in.
    EXPECT_EQ(SessionTree::compareNames(QStringLiteral("prod"), QStringLiteral("Prod")),
              -SessionTree::compareNames(QStringLiteral("Prod"), QStringLiteral("prod")));
    EXPECT_NE(SessionTree::compareNames(QStringLiteral("prod"), QStringLiteral("Prod")), 0);

    // Equal display names keep the store's order.
    QList<Session> twins = {session("", "", "srv", "root"), session("root@srv"), session("", "", "srv", "root")};
    const QList<Session> before = twins;
    SessionTree::sortSessions(twins);
    EXPECT_EQ(twins, before);
}

TEST(SessionTree, FoldersFirstThenSessions)
{
    const QList<Session> sessions = {session("top"), session("deep", "X/Y"), session("b", "A"),
                                     session("a", "A")};
    const auto nodes = SessionTree::tree(sessions, set({"A/B", "Empty"}), QString());
    EXPECT_EQ(outline(nodes), (QStringList{
                                  QStringLiteral("+A"),
                                  QStringLiteral("  +B"),
                                  QStringLiteral("  -a"),
                                  QStringLiteral("  -b"),
                                  QStringLiteral("+Empty"),
                                  QStringLiteral("+X"),
                                  QStringLiteral("  +Y"),
                                  QStringLiteral("    -deep"),
                                  QStringLiteral("-top"),
                              }));
    const SessionNode& a = nodes[0];
    EXPECT_EQ(a.id, QStringLiteral("folder:A"));
    EXPECT_EQ(a.sessionCount(), 2);
    const SessionNode& b = (*a.children)[0];
    EXPECT_EQ(b.id, QStringLiteral("folder:A/B"));
    EXPECT_EQ(std::get<SessionNode::Folder>(b.kind).path, QStringLiteral("A/B"));
    ASSERT_TRUE(b.children);
    EXPECT_TRUE(b.children->empty());
    EXPECT_EQ(b.sessionCount(), 0);
    EXPECT_EQ(nodes[2].sessionCount(), 1);  // X counts the session of X/Y

    const SessionNode& top = nodes.back();
    EXPECT_EQ(top.id, json::uuidText(sessions[0].id));
    EXPECT_FALSE(top.children);
    ASSERT_TRUE(top.session());
    EXPECT_EQ(*top.session(), sessions[0]);
    EXPECT_EQ(top.sessionCount(), 1);
}

TEST(SessionTree, Search)
{
    const QList<Session> sessions = {session("web", "Clients/Prod", "10.0.0.1", "admin"),
                                     session("db", "Clients/Test", "db.example", "postgres"),
                                     session("", "", "bastion", "ops"),
                                     session("deux\nlignes")};
    const QSet<QString> folders = set({"Vide", "Clients/Prod/Archive"});
    const struct {
        const char* filter;
        QStringList outline;
    } cases[] = {
        {"prod", {"+Clients", "  +Prod", "    -web"}},
        {"  PROD\t", {"+Clients", "  +Prod", "    -web"}},
        {"postgres", {"+Clients", "  +Test", "    -db"}},
        {"ops@", {"-ops@bastion"}},
        {"clients", {"+Clients", "  +Prod", "    -web", "  +Test", "    -db"}},
        {"\nlignes", {"-deux\nlignes"}},
        {"vide", {}},
        {"   ", {"+Clients", "  +Prod", "    +Archive", "    -web", "  +Test", "    -db", "+Vide", "-deux\nlignes",
                 "-ops@bastion"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(outline(SessionTree::tree(sessions, folders, QString::fromUtf8(c.filter))), c.outline) << c.filter;
}

// A folder path is outside text (archives, sync, team items): its depth must not exhaust the stack.
TEST(SessionTree, VeryDeepFolder)
{
    const int depth = 9000;
    QStringList names;
    for (int i = 0; i < depth; ++i)
        names << QStringLiteral("d");
    const Session s = session("profond", names.join(QLatin1Char('/')).toUtf8().constData());
    const auto nodes = SessionTree::tree({s}, {}, QString());
    ASSERT_EQ(nodes.size(), 1u);
    const SessionNode* node = &nodes[0];
    int folders = 1;
    while (node->isFolder() && node->children && !node->children->empty()) {
        node = &node->children->front();
        folders += node->isFolder() ? 1 : 0;
    }
    EXPECT_EQ(folders, depth);
    ASSERT_TRUE(node->session());
    EXPECT_EQ(node->name, QStringLiteral("profond"));
}
