// The team part of the sidebar's model brought from one list of rows to the next: the result is the
// new list exactly, the changes are reported as Qt's views expect them (checked by Qt's own model
// tester), rows that stay keep their model identity, and an update does no more than what differs.
#include "ui/sessions/SessionsTreeModel.h"

#include <QAbstractItemModelTester>
#include <QPersistentModelIndex>
#include <QSignalSpy>
#include <gtest/gtest.h>

using namespace kol;

namespace {

using Row = SessionsTreeModel::TeamRow;

// "S(f(a,b=B),g)": rows by tag, an optional title after "=" (else the tag), children in brackets.
std::vector<Row> parse(const QString& text, int& at)
{
    std::vector<Row> rows;
    while (at < text.size() && text[at] != QLatin1Char(')')) {
        Row row;
        row.kind = SessionsTreeModel::Kind::folder;
        while (at < text.size() && !QStringLiteral("=(),").contains(text[at]))
            row.tag += text[at++];
        row.title = row.tag;
        if (at < text.size() && text[at] == QLatin1Char('=')) {
            row.title.clear();
            ++at;
            while (at < text.size() && !QStringLiteral("(),").contains(text[at]))
                row.title += text[at++];
        }
        if (at < text.size() && text[at] == QLatin1Char('(')) {
            ++at;
            row.children = parse(text, at);
            ++at;  // ")"
        }
        rows.push_back(std::move(row));
        if (at < text.size() && text[at] == QLatin1Char(','))
            ++at;
    }
    return rows;
}

std::vector<Row> rows(const char* text)
{
    int at = 0;
    return parse(QString::fromUtf8(text), at);
}

// The model below `parent` written back in the same form (titles only where they differ).
QString outline(const QAbstractItemModel& model, const QModelIndex& parent = {}, int from = 0)
{
    QStringList out;
    for (int r = from; r < model.rowCount(parent); ++r) {
        const QModelIndex index = model.index(r, 0, parent);
        QString text = index.data(SessionsTreeModel::TagRole).toString();
        if (index.data().toString() != text)
            text += QLatin1Char('=') + index.data().toString();
        if (model.rowCount(index) > 0)
            text += QLatin1Char('(') + outline(model, index) + QLatin1Char(')');
        out.append(text);
    }
    return out.join(QLatin1Char(','));
}

void collectTags(const QAbstractItemModel& model, const QModelIndex& parent, QStringList& into)
{
    for (int r = 0; r < model.rowCount(parent); ++r) {
        const QModelIndex index = model.index(r, 0, parent);
        into.append(index.data(SessionsTreeModel::TagRole).toString());
        collectTags(model, index, into);
    }
}

QStringList modelTesterWarnings;

void keepModelTesterWarnings(QtMsgType, const QMessageLogContext& context, const QString& message)
{
    if (QLatin1String(context.category) == QLatin1String("qt.modeltest"))
        modelTesterWarnings.append(message);
}

struct Counts {
    int inserted = -1, removed = -1, moved = -1, changed = -1;
};

} // namespace

TEST(SessionsTreeModel, TeamRowsAreBroughtToEachNewListRowByRow)
{
    struct Case {
        const char* name;
        const char* before;
        const char* after;
        Counts counts;  // -1: not checked
    };
    const Case cases[] = {
        {"nothing changes", "S(f(a,b,c),g)", "S(f(a,b,c),g)", {0, 0, 0, 0}},
        {"one title", "S(f(a,b,c),g)", "S(f(a,b=B,c),g)", {0, 0, 0, 1}},
        {"one row goes", "S(f(a,b,c),g)", "S(f(a,c),g)", {0, 1, 0, 0}},
        {"one row comes", "S(f(a,b,c),g)", "S(f(a,x,b,c),g)", {1, 0, 0, 0}},
        {"a run comes, children with it", "S(f(a,b))", "S(f(a,x(y,z),w,b))", {2, 0, 0, 0}},
        {"one row moves up", "S(f(a,b,c,d))", "S(f(d,a,b,c))", {0, 0, 1, 0}},
        {"one row moves down", "S(f(a,b,c,d))", "S(f(b,c,d,a))", {-1, 0, -1, 0}},
        {"renamed and resorted", "S(f(a=Alpha,b=Beta,c=Gamma))", "S(f(b=Beta,c=Gamma,a=Zeta))", {0, 0, -1, 1}},
        {"reversed", "S(a,b,c,d,e)", "S(e,d,c,b,a)", {0, 0, 4, 0}},
        {"to another parent", "S(f(a,b),g(c))", "S(f(a),g(b,c))", {1, 1, 0, 0}},
        {"sections go and come", "N(n1,n2),T(f(a)),P(j)", "T(f(a)),P(j,k),Q(q)", {2, 1, 0, 0}},
        {"everything new", "S(a,b)", "T(c,d)", {1, 1, 0, 0}},
        {"all removed", "S(f(a,b)),T", "", {0, 2, 0, 0}},
        {"from nothing", "", "S(f(a,b)),T", {2, 0, 0, 0}},
        {"goes and moves at once", "S(a,b,c,d,e)", "S(e,x,b,d)", {}},
        {"a tag given twice", "S(a,b)", "S(a,a,b)", {}},
        {"a deep row changes only", "S(f(g(h(a,b))))", "S(f=F(g(h(a,b=B))))", {0, 0, 0, 2}},
    };
    const QtMessageHandler previous = qInstallMessageHandler(keepModelTesterWarnings);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        modelTesterWarnings.clear();
        SessionsTreeModel model;
        model.rebuild({}, {});
        model.setTeamRows(rows(c.before));
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Warning);

        // Every row present before, by tag.
        QStringList tagsBefore;
        collectTags(model, {}, tagsBefore);
        std::vector<std::pair<QString, QPersistentModelIndex>> kept;
        for (const QString& tag : tagsBefore)
            kept.emplace_back(tag, QPersistentModelIndex(model.indexOfTag(tag)));

        QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
        QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
        QSignalSpy moved(&model, &QAbstractItemModel::rowsMoved);
        QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
        QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
        model.setTeamRows(rows(c.after));

        // The same rows as a model given the new list from the start.
        SessionsTreeModel fresh;
        fresh.rebuild({}, {});
        fresh.setTeamRows(rows(c.after));
        EXPECT_EQ(outline(model), outline(fresh));
        EXPECT_EQ(reset.count(), 0);
        EXPECT_TRUE(modelTesterWarnings.isEmpty()) << modelTesterWarnings.join(QLatin1Char('\n')).toStdString();
        auto rowsIn = [](const QSignalSpy& spy, int first, int last) {
            int n = 0;
            for (const QList<QVariant>& signal : spy)
                n += signal.at(last).toInt() - signal.at(first).toInt() + 1;
            return n;
        };
        if (c.counts.inserted >= 0)
            EXPECT_EQ(rowsIn(inserted, 1, 2), c.counts.inserted);
        if (c.counts.removed >= 0)
            EXPECT_EQ(rowsIn(removed, 1, 2), c.counts.removed);
        if (c.counts.moved >= 0)
            EXPECT_EQ(rowsIn(moved, 1, 2), c.counts.moved);
        if (c.counts.changed >= 0)
            EXPECT_EQ(changed.count(), c.counts.changed);

        QStringList tagsAfter;
        collectTags(model, {}, tagsAfter);
        // A row whose tag stays under the same parent is still the same row of the model (a tag
        // given twice finds one of its rows).
        for (const auto& [tag, index] : kept) {
            const QModelIndex now = model.indexOfTag(tag);
            if (!now.isValid() || !index.isValid() || tagsAfter.count(tag) > 1)
                continue;
            if (now.parent().data(SessionsTreeModel::TagRole) == index.parent().data(SessionsTreeModel::TagRole)) {
                EXPECT_EQ(QModelIndex(index), now) << tag.toStdString();
            }
        }
        // Tags of rows that went are not found any more.
        for (const QString& tag : tagsBefore)
            EXPECT_EQ(model.indexOfTag(tag).isValid(), tagsAfter.contains(tag)) << tag.toStdString();
    }
    qInstallMessageHandler(previous);
}

TEST(SessionsTreeModel, APersonalRebuildKeepsTheTeamRowsAsTheyAre)
{
    SessionsTreeModel model;
    Session web;
    web.name = QStringLiteral("web");
    model.rebuild({}, SessionTree::tree({web}, {}, QString()));
    model.setTeamRows(rows("S(f(a,b))"));
    const QModelIndex a = model.indexOfTag(QStringLiteral("a"));
    ASSERT_TRUE(a.isValid());
    const void* row = a.internalPointer();

    Session db;
    db.name = QStringLiteral("db");
    db.folder = QStringLiteral("Prod");
    model.rebuild({web}, SessionTree::tree({web, db}, {}, QString()));
    // Favourites, "Mes sessions", then the same team rows.
    EXPECT_EQ(model.rowCount(), 3);
    EXPECT_EQ(outline(model, {}, 2), QStringLiteral("S(f(a,b))"));
    EXPECT_EQ(model.indexOfTag(QStringLiteral("a")).internalPointer(), row);
    EXPECT_TRUE(model.indexOfTag(QStringLiteral("folder:Prod")).isValid());

    // And the next team update still starts after the personal part.
    model.setTeamRows(rows("S(f(a,c))"));
    EXPECT_EQ(outline(model, {}, 2), QStringLiteral("S(f(a,c))"));
    EXPECT_EQ(model.rootHeader().row(), 1);
    EXPECT_FALSE(model.indexOfTag(QStringLiteral("b")).isValid());
}
