// Folder paths, the sessions tree with its search, and the orderings of folders and sessions.
#include "QtPrinters.h"
#include "model/Json.h"
#include "model/SessionTree.h"

#include <gtest/gtest.h>

using namespace kol;

namespace {

// Tests the folder path helpers, the sort orders, and the tree built from a session list plus a
// set of folder paths, with and without a search filter. Sessions come from session(), and shallow
// trees are flattened by outline() so that nesting and order can be compared as lists of lines.
// Deep trees are walked in loops or built directly by chain(), since the recursive outline() would
// need a stack frame per level. The last tests cover equality, hashing and destruction of the
// nodes themselves.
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
    // Children follow their parent directly, two more spaces in per level. A folder with an empty
    // child list and a node with none print alike, so tests that care about the difference look at
    // children themselves.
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
    // A QSet has no dependable order, so a tree or path list that matches its expected lines must
    // have been sorted by the code under test.
    QSet<QString> s;
    for (const char* p : paths)
        s.insert(QString::fromUtf8(p));
    return s;
}

} // namespace

TEST(SessionTreePaths, NormalizeJoinParentName)
{
    // The path is cut at slashes, each part is trimmed and empty parts are dropped, so "/a//b/"
    // gives "a/b" and " / " gives nothing. Spaces inside a part stay, and the no-break space is
    // trimmed like a tab.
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
    // join() does not normalize: it puts a slash between two texts that are not empty, so "a/" and
    // " b" give "a// b". Untidy input has to go through normalize() separately.
    EXPECT_EQ(SessionTree::join(QStringLiteral("a/"), QStringLiteral(" b")), QStringLiteral("a// b"));
    EXPECT_EQ(SessionTree::parent(QStringLiteral("a/b/c")), QStringLiteral("a/b"));
    EXPECT_EQ(SessionTree::parent(QStringLiteral("a")), QString());
    EXPECT_EQ(SessionTree::name(QStringLiteral("a/b/c")), QStringLiteral("c"));
    // The name is whatever follows the last slash, hence nothing for a path that ends in one.
    EXPECT_EQ(SessionTree::name(QStringLiteral("a/")), QString());
}

TEST(SessionTreePaths, AllFolderPathsAddsAncestorsAndSorts)
{
    const QList<Session> sessions = {session("s", "Client 10/Prod"), session("t"), session("u", "beta")};
    EXPECT_EQ(SessionTree::allFolderPaths(set({"A/B"}), {}), (QStringList{QStringLiteral("A"), QStringLiteral("A/B")}));
    // Ancestors come from both sources: "alpha/x/y" brings alpha and alpha/x, and the session in
    // "Client 10/Prod" brings Client 10. Numbers compare by value, so Client 2 precedes Client 10,
    // and the session without a folder adds no entry.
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
    // Base letters and numbers decide first; ete, Ete and Été tie on those, and then lower case
    // comes before upper case, with the accented form last.
    EXPECT_EQ(names, (QStringList{QStringLiteral("ete"), QStringLiteral("Ete"), QStringLiteral("Été"),
                                  QStringLiteral("Srv1"), QStringLiteral("srv2"), QStringLiteral("srv10"),
                                  QStringLiteral("zulu")}));
    EXPECT_LT(SessionTree::compareNames(QStringLiteral("Client 2"), QStringLiteral("Client 10")), 0);
    // Texts that differ only in letter case still get one order, whatever order they come in.
    EXPECT_EQ(SessionTree::compareNames(QStringLiteral("prod"), QStringLiteral("Prod")),
              -SessionTree::compareNames(QStringLiteral("Prod"), QStringLiteral("prod")));
    // A result of 0 would let the two names keep their incoming order, so the list could change
    // from one load to the next.
    EXPECT_NE(SessionTree::compareNames(QStringLiteral("prod"), QStringLiteral("Prod")), 0);

    // Equal display names keep the store's order.
    QList<Session> twins = {session("", "", "srv", "root"), session("root@srv"), session("", "", "srv", "root")};
    const QList<Session> before = twins;
    // All three are displayed as root@srv, two from user and host and one from its name, so only a
    // stable sort leaves the list as it was.
    SessionTree::sortSessions(twins);
    EXPECT_EQ(twins, before);
}

TEST(SessionTree, FoldersFirstThenSessions)
{
    const QList<Session> sessions = {session("top"), session("deep", "X/Y"), session("b", "A"),
                                     session("a", "A")};
    // A/B and Empty exist only in the folder set, while X and X/Y exist only because a session
    // lies there. At each level the sorted folders come before the sorted sessions.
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
    // A folder's id holds its full path, so two folders named B under different parents stay
    // apart, and the prefix separates folder ids from the bare UUID text used for sessions.
    EXPECT_EQ(b.id, QStringLiteral("folder:A/B"));
    EXPECT_EQ(std::get<SessionNode::Folder>(b.kind).path, QStringLiteral("A/B"));
    // An empty folder has a child list with nothing in it; a session, as checked for top below,
    // has no list at all.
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
    // The filter is trimmed, ignores case and looks in the name, the user, the folder path and the
    // user@host text: "prod" finds web through its folder alone. While a filter is active, folders
    // without a matching session vanish, so "vide" finds nothing and Archive is absent under Prod.
    // A filter of blanks counts as none and brings back the whole tree, empty folders included.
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
    // Each level has the same name, so the levels differ only by their path, which reaches 17999
    // characters: 9000 letters and 8999 slashes.
    const int depth = 9000;
    QStringList names;
    for (int i = 0; i < depth; ++i)
        names << QStringLiteral("d");
    const Session s = session("profond", names.join(QLatin1Char('/')).toUtf8().constData());
    const auto nodes = SessionTree::tree({s}, {}, QString());
    ASSERT_EQ(nodes.size(), 1u);
    const SessionNode* node = &nodes[0];
    // Starts at 1 for the root. The walk then adds 8999 folders, and its last step lands on the
    // session, which adds nothing and ends the loop.
    int folders = 1;
    while (node->isFolder() && node->children && !node->children->empty()) {
        node = &node->children->front();
        folders += node->isFolder() ? 1 : 0;
    }
    EXPECT_EQ(folders, depth);
    ASSERT_TRUE(node->session());
    EXPECT_EQ(node->name, QStringLiteral("profond"));
}

// The deepest folder path that validation lets in builds a whole tree.
TEST(SessionTree, SixtyFourLevelsAreBuilt)
{
    QStringList names;
    for (int i = 1; i <= 64; ++i)
        names << QStringLiteral("N%1").arg(i);
    const QString deepest = names.join(u'/');
    // The second session lies in N1 itself, beside folder N2. Folders come first, so front() still
    // leads down the chain.
    const auto nodes = SessionTree::tree({session("fond", deepest.toUtf8().constData()), session("haut", "N1")}, {},
                                         QString());
    ASSERT_EQ(nodes.size(), 1u);
    EXPECT_EQ(nodes[0].sessionCount(), 2);
    const SessionNode* node = &nodes[0];
    // Checks levels 1 to 63 and leaves node on level 64. At level 3, for example, the id must be
    // folder:N1/N2/N3.
    for (int level = 1; level < 64; ++level) {
        ASSERT_TRUE(node->children && !node->children->empty()) << level;
        EXPECT_EQ(node->id, QStringLiteral("folder:") + names.mid(0, level).join(u'/'));
        node = &node->children->front();
    }
    EXPECT_EQ(node->name, QStringLiteral("N64"));
    ASSERT_EQ(node->children->size(), 1u);
    EXPECT_EQ(node->children->front().name, QStringLiteral("fond"));
}

namespace {

// A chain of folders `depth` deep with one session at the bottom, made without the tree builder.
SessionNode chain(int depth, const QString& bottom)
{
    // One session serves all chains, so two chains of equal depth can differ only in the name
    // given to the bottom node.
    static const Session leaf = session("s");
    SessionNode node(QStringLiteral("s"), bottom, leaf, std::nullopt);
    for (int i = 0; i < depth; ++i) {
        std::vector<SessionNode> children;
        // Moving matters here: a braced list would copy the chain built so far at each step, which
        // makes the work grow with the square of the depth.
        children.push_back(std::move(node));
        // Numbers grow towards the root: folder 0 sits directly above the session and folder depth
        // - 1 is the node returned.
        node = SessionNode(QStringLiteral("folder:%1").arg(i), QStringLiteral("d"), SessionNode::Folder{QString::number(i)},
                           std::move(children));
    }
    return node;
}

} // namespace

// Counting, comparing, hashing and destroying a tree deeper than any stack: none of them recurses.
TEST(SessionTree, DeepTreesAreCountedComparedAndFreedWithoutRecursion)
{
    const int depth = 300000;
    {
        // Three separate chains of 300000 levels. One stack frame per level in counting,
        // comparing, hashing or destroying would overflow the stack and crash the test program
        // instead of failing an expectation.
        const SessionNode a = chain(depth, QStringLiteral("fond"));
        const SessionNode b = chain(depth, QStringLiteral("fond"));
        const SessionNode c = chain(depth, QStringLiteral("autre"));
        EXPECT_EQ(a.sessionCount(), 1);
        EXPECT_TRUE(a == b);
        EXPECT_FALSE(a == c) << "the difference lies at the very bottom";
        EXPECT_EQ(qHash(a), qHash(b));
        // The chains differ in the bottom name alone, so the hash has to take in the whole depth;
        // one that stopped after some levels would give equal values.
        EXPECT_NE(qHash(a), qHash(c));
    }
    // The three trees were destroyed at the end of the block; getting here is the test.
    SUCCEED();
}

TEST(SessionTree, NodeEqualityAndHashCoverShapeAndKind)
{
    const Session s = session("web", "", "h");
    // Id and name are the same text and the session is shared, so leaves a and b differ in nothing
    // but that text.
    const auto leaf = [&](const QString& name) { return SessionNode(name, name, s, std::nullopt); };
    const auto folder = [&](const QString& path, std::vector<SessionNode> children) {
        return SessionNode(QStringLiteral("folder:") + path, path, SessionNode::Folder{path}, std::move(children));
    };
    std::vector<SessionNode> two;
    two.push_back(leaf("a"));
    two.push_back(leaf("b"));
    std::vector<SessionNode> swapped;
    swapped.push_back(leaf("b"));
    swapped.push_back(leaf("a"));
    std::vector<SessionNode> nested;
    // Read from the top down, this gives F, a, b just like the plain list of two, but b now lies
    // inside a. A hash that mixed in names without the nesting would find little to tell them
    // apart.
    nested.push_back(folder("a", {}));
    nested.back().children->push_back(leaf("b"));

    const SessionNode base = folder("F", two);
    // Equality and hash must both see each difference, including an empty child list against none
    // and a session node that has the id, name and children of the folder.
    const SessionNode variants[] = {
        folder("F", swapped),                                  // same children, other order
        folder("F", nested),                                   // same names, other shape
        folder("F", {}),                                       // no children
        SessionNode(QStringLiteral("folder:F"), "F", SessionNode::Folder{"F"}, std::nullopt), // no child list
        SessionNode(QStringLiteral("folder:F"), "F", s, two),  // a session where a folder was
        folder("G", two),
    };
    EXPECT_EQ(base, folder("F", two));
    EXPECT_EQ(qHash(base), qHash(folder("F", two)));
    QSet<size_t> hashes{qHash(base)};
    for (const SessionNode& v : variants) {
        EXPECT_NE(v, base);
        hashes.insert(qHash(v));
    }
    // Six variants and the base give seven hashes, so the variants must differ from each other and
    // not just from the base.
    EXPECT_EQ(hashes.size(), qsizetype(std::size(variants)) + 1);
}
