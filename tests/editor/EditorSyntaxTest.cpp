// Languages: every pattern compiles as written, the file-to-language choice, and the tokens of
// the cases where claims, anchors and segment bounds decide the colours.
#include "editor/EditorSyntax.h"

#include <gtest/gtest.h>

#include <thread>

using namespace kol;

namespace {

// "kind@text" for each token, in list order: readable when a golden list differs.
QStringList described(QStringView text, const QList<SyntaxToken>& tokens)
{
    // Indexed by the raw value of the kind, so the order must stay that of TokenKind.
    static const char* names[] = {"comment", "string", "keyword", "number", "type", "variable",
                                  "property", "function", "tag", "attribute", "error", "warning"};
    QStringList out;
    for (const SyntaxToken& t : tokens)
        out << QString::fromLatin1(names[int(t.kind)]) + u'@' + text.mid(t.location, t.length).toString();
    return out;
}

// QStringList has no printer: compare these instead.
std::string show(const QStringList& tokens) { return tokens.join(QStringLiteral(" | ")).toStdString(); }

// Scans the whole text. An id that isn't known falls back to plain text, which has no tokens, so a
// mistyped id shows up as an empty list.
QStringList scan(const QString& id, const QString& text)
{
    return described(text, SyntaxHighlighter::tokens(text, EditorSyntax::language(id)));
}

// Walks the list of languages, so a new one is checked without adding a case here; only the count
// at the end has to change.
TEST(EditorSyntax, EveryPatternCompilesAsWritten)
{
    for (const auto& [id, name] : EditorSyntax::all()) {
        SCOPED_TRACE(id.toStdString());
        const SyntaxLanguage& l = EditorSyntax::language(id);
        EXPECT_EQ(l.id, id);
        EXPECT_EQ(l.name, name);
        // A language may have no scanner, hence the test before its pattern is checked.
        if (l.scanner)
            EXPECT_TRUE(l.scanner->compiledAsWritten());
        // The rule number in the failure message counts from 1, while the index counts from 0.
        for (qsizetype i = 0; i < l.rules.size(); ++i)
            EXPECT_TRUE(l.rules[i].regex.compiledAsWritten()) << "rule " << i + 1;
    }
    EXPECT_EQ(EditorSyntax::all().size(), 25);
}

// Name, path and first line can disagree, and the cases fix which one wins.
TEST(EditorSyntax, Detection)
{
    struct Case {
        const char* fileName;
        const char* path;
        const char* firstLine;
        const char* id;
    };
    // An nginx folder decides for "default", ".conf" and ".inc", but "app.py" under /srv/nginx
    // stays python. The extension beats the first line: "x.sh" with a python "#!" is shell. The
    // first line counts for names that say nothing, such as "deploy", and "# !/bin/sh" with its
    // space is not taken as an interpreter line. Upper or lower case makes no difference in
    // README.JSON, main.RS, /etc/NGINX or "env PYTHON".
    const Case cases[] = {
        {"Dockerfile", "/srv/app/Dockerfile", "", "docker"},
        {"Dockerfile.prod", "/srv/Dockerfile.prod", "", "docker"},
        {"dockerfile.dev", "/srv/dockerfile.dev", "", "docker"},
        {"GNUmakefile", "/src/GNUmakefile", "", "make"},
        {"README.JSON", "/tmp/README.JSON", "", "json"},
        {"default", "/etc/nginx/sites-available/default", "", "nginx"},
        {"site.conf", "/etc/nginx/conf.d/site.conf", "", "nginx"},
        {"site.inc", "/etc/NGINX/site.inc", "", "nginx"},
        {"site.conf", "/etc/apache2/site.conf", "", "conf"},
        {"app.py", "/srv/nginx/app.py", "", "python"},
        {"nginx.conf", "/opt/nginx.conf", "", "nginx"},
        {".env", "/srv/.env", "", "conf"},
        {".env.local", "/srv/.env.local", "", "conf"},
        {".bashrc", "/home/a/.bashrc", "", "shell"},
        {"app.log.1", "/var/log/app.log.1", "", "log"},
        {"auth.log", "/var/log/auth.log", "", "log"},
        {"x.log", "/var/log/x.log", "", "log"},
        {"deploy", "/usr/local/bin/deploy", "#!/usr/bin/env python3", "python"},
        {"deploy", "/d", "#!/bin/sh", "shell"},
        {"deploy", "/d", "#!/usr/bin/env sh", "shell"},
        {"deploy", "/d", "#!/usr/bin/env node", "javascript"},
        {"deploy", "/d", "#!/usr/bin/env PYTHON", "python"},
        {"deploy", "/d", "# !/bin/sh", "text"},
        {"x.sh", "/x.sh", "#!/usr/bin/python", "shell"},
        {"notes", "/notes", "", "text"},
        {"main.RS", "/main.RS", "", "rust"},
        {"sshd_config", "/etc/ssh/sshd_config", "", "conf"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(EditorSyntax::detect(c.fileName, c.path, c.firstLine), c.id) << c.path << " / " << c.firstLine;
}

// An unknown id gives plain text both through name and through language, so callers get a usable
// language in either case.
TEST(EditorSyntax, NamesAndLineComments)
{
    EXPECT_EQ(EditorSyntax::name("nope"), "Texte brut");
    EXPECT_EQ(EditorSyntax::name("conf"), QStringLiteral("Configuration (ini, conf, service…)"));
    EXPECT_EQ(EditorSyntax::language("nope").id, "text");
    EXPECT_EQ(EditorSyntax::language("nope").name, "Texte brut");
    // Lists all 25 ids. A nullopt says that the language has no line comment at all, as in css,
    // whose comments need a closing mark.
    const std::pair<const char*, std::optional<QString>> expected[] = {
        {"sql", "--"},     {"javascript", "//"}, {"c", "//"},   {"cpp", "//"},     {"java", "//"},   {"csharp", "//"},
        {"go", "//"},      {"rust", "//"},       {"php", "//"}, {"swift", "//"},   {"kotlin", "//"}, {"shell", "#"},
        {"python", "#"},   {"yaml", "#"},        {"conf", "#"}, {"nginx", "#"},    {"ruby", "#"},    {"docker", "#"},
        {"make", "#"},     {"text", std::nullopt}, {"json", std::nullopt}, {"markup", std::nullopt},
        {"css", std::nullopt}, {"markdown", std::nullopt}, {"log", std::nullopt},
    };
    for (const auto& [id, comment] : expected)
        EXPECT_EQ(EditorSyntax::language(id).lineComment, comment) << id;
}

// The expected lists keep the order in which the tokens are returned, which is not the order of
// the text: for echo "$HOME" the string comes first and echo last, though it starts at offset 0.
TEST(EditorSyntax, GoldenTokens)
{
    struct Case {
        const char* id;
        QString text;
        QStringList tokens;
    };
    // Tokens may overlap: $HOME is a variable inside a string. Other matches are shut out by what
    // already covers them: the "#" within 'a # b' starts no comment, and the quotes in "#
    // 'quoted'" make no string. In shell a "#" inside a word is plain text, so "a#b # c" has one
    // comment, while the one after ";" in "x=1;# c" does count.
    const QList<Case> cases{
        {"shell", R"(echo "$HOME")", {R"(string@"$HOME")", "variable@$HOME", "function@echo"}},
        {"shell", "a#b # c", {"comment@# c"}},
        {"shell", "x=1;# c\n", {"comment@# c", "number@1"}},
        {"python", "x = 'a # b'", {"string@'a # b'"}},
        {"python", "# 'quoted'", {"comment@# 'quoted'"}},
        {"python", "def run(self):\n    return len(x)",
         {"function@run", "keyword@def", "keyword@return", "function@len", "variable@self"}},
        {"javascript", "// if\n'while' foo(key: 1)",
         {"comment@// if", "string@'while'", "number@1", "function@foo", "property@key"}},
        {"javascript", "/* open\nstill", {"comment@/* open\nstill"}},
        {"json", R"({"a": true, "b": "c"})", {R"(property@"a")", R"(property@"b")", R"(string@"c")", "keyword@true"}},
        {"c", "#include <stdio.h>\nint main(void) { return 0x1F; } // x",
         {"comment@// x", "attribute@#include", "string@<stdio.h>", "keyword@return", "type@int", "type@void",
          "number@0x1F", "function@main"}},
        {"sql", "SELECT 'it''s' FROM t -- c", {"string@'it''s'", "comment@-- c", "keyword@SELECT", "keyword@FROM"}},
        {"yaml", "key: yes # c\nlist:\n  - item: 3",
         {"comment@# c", "property@key", "property@list", "property@item", "keyword@yes", "number@3"}},
        {"docker", "FROM debian AS base\nRUN echo \"${HOME}\"",
         {"string@\"${HOME}\"", "keyword@FROM", "keyword@RUN", "variable@${HOME}", "keyword@AS"}},
        {"log", "2024-01-02 03:04:05 ERROR from 10.0.0.1 [warn]",
         {"number@2024-01-02 03:04:05", "error@ERROR", "warning@[warn]", "type@10.0.0.1"}},
        {"text", "int x = 1;", {}},
        {"unknown-id", "int x = 1;", {}},
    };
    // Comparing the joined strings makes the order count as well as the content.
    for (const Case& c : cases)
        EXPECT_EQ(show(scan(c.id, c.text)), show(c.tokens)) << c.id << ": " << c.text.toStdString();
}

// The limit lies between 2000 and 2001 units: a line of 2000 is still coloured, one of 2001 is
// skipped and splits the text into segments scanned apart.
TEST(EditorSyntax, LongLinesAreLeftOutAndCutSegments)
{
    for (const auto& [width, coloured] : {std::pair{2001, false}, std::pair{2000, true}}) {
        SCOPED_TRACE(width);
        // The block comment opens before the wide line and closes after it, so its extent shows
        // whether the scan crossed that line.
        const QString text = QStringLiteral("/* a\n") + QString(width, u'x') + QStringLiteral("\nint b; */");
        const QStringList tokens = scan("c", text);
        if (coloured) {
            // One segment: the block comment runs through all three lines.
            EXPECT_EQ(show(tokens), show(QStringList{"comment@" + text}));
        } else {
            // Line one and line three apart: the comment opened on line one stops before line two.
            EXPECT_EQ(show(tokens), show(QStringList{"comment@/* a\n", "type@int"}));
            const auto segments = SyntaxHighlighter::segments(text, {0, text.size()});
            // ASSERT, because the checks below index into the list.
            ASSERT_EQ(segments.size(), 2);
            EXPECT_EQ(segments[0].location, 0);
            EXPECT_EQ(segments[0].length, 5);
            EXPECT_EQ(segments[1].location, 5 + width + 1);
        }
    }
    // A long last line, and a range inside the text with anchors at its ends.
    const QString text = QStringLiteral("int a;\n") + QString(2001, u'y');
    // The wide line is the last one and has no LF; it is left out all the same, and the line
    // before it keeps its colours.
    EXPECT_EQ(show(scan("c", text)), "type@int");
    // In the whole text the "#" at offset 6 follows an "x" and would start no comment. The edge of
    // the range counts as the start of the text for the patterns, so the range {6, 2} yields "#y".
    const QString shell = QStringLiteral("echo x#y");
    EXPECT_EQ(show(described(shell, SyntaxHighlighter::tokens(shell, EditorSyntax::language("shell"), SyntaxRange{6, 2}))),
              "comment@#y");
    // An empty range and a negative length both give no tokens, rather than falling back to the
    // whole text.
    EXPECT_TRUE(SyntaxHighlighter::tokens(shell, EditorSyntax::language("shell"), SyntaxRange{3, 0}).isEmpty());
    EXPECT_TRUE(SyntaxHighlighter::tokens(shell, EditorSyntax::language("shell"), SyntaxRange{3, -4}).isEmpty());
}

// Covers two things: concurrent calls for one language must return the same object, and concurrent
// scans with its shared expressions must give the result of a single scan.
TEST(EditorSyntax, CacheBuildsOnceAcrossThreads)
{
    // Sized before the threads start. Each thread writes only its own slot and the slots are read
    // after the joins, so no lock is needed.
    std::vector<const SyntaxLanguage*> seen(8);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < seen.size(); ++i)
        threads.emplace_back([&, i] { seen[i] = &EditorSyntax::language("kotlin"); });
    for (auto& t : threads)
        t.join();
    for (const SyntaxLanguage* l : seen)
        EXPECT_EQ(l, seen.front());
    // Scans on other threads share the compiled expressions.
    const QString text = QStringLiteral("fun main() { val s = \"x\" }");
    // Scanned on this thread alone, as the reference for the concurrent scans.
    const QStringList expected = scan("kotlin", text);
    std::vector<QStringList> results(4);
    // The threads were joined above; destroying one that is still joinable would end the program.
    threads.clear();
    for (size_t i = 0; i < results.size(); ++i)
        threads.emplace_back([&, i] {
            // Repeated so that the four threads overlap in their scans instead of finishing one
            // after the other. Only the last round's list is kept.
            for (int round = 0; round < 50; ++round)
                results[i] = described(text, SyntaxHighlighter::tokens(text, EditorSyntax::language("kotlin")));
        });
    for (auto& t : threads)
        t.join();
    for (const QStringList& r : results)
        EXPECT_EQ(show(r), show(expected));
    // Without this, a scanner that found nothing would pass: empty lists would all be equal.
    EXPECT_FALSE(expected.isEmpty());
}

} // namespace

namespace {

// A rule that backtracks without end gives up after the time limit; the rules after it still colour.
TEST(EditorSyntax, RunawayRuleGivesUp)
{
    // Built by hand, so the costly pattern stays out of the shared languages.
    SyntaxLanguage l;
    l.id = "runaway";
    // Each run of "x" can be split between the nested repeats in a great many ways. With no "y" to
    // end on, the matcher tries them all, and their number grows exponentially with the length.
    l.rules << SyntaxRule{SyntaxRegex::compile(R"((x+x+)+y)"), 0, TokenKind::error, false}
            << SyntaxRule{SyntaxRegex::compile(R"(\bz\b)"), 0, TokenKind::keyword, false};
    // Forty "x" without a "y" keep the first rule busy until its limit. The "z" shows that the
    // second rule still runs over the same text, and the first one must leave no error token.
    const QString text = QString(40, u'x') + QStringLiteral(" z");
    EXPECT_EQ(show(described(text, SyntaxHighlighter::tokens(text, l))), "keyword@z");
}

} // namespace

namespace {

// A range whose edges fall between the halves of a surrogate pair (ICU reads before such a region).
TEST(EditorSyntax, RangeEdgesInsideSurrogatePairs)
{
    // Each emoji takes two UTF-16 units, so the text has 10: the pairs sit at 0-1 and 8-9, the "#"
    // signs at 2 and 5. A range edge at 1 or 9 falls inside a pair.
    const QString text = QStringLiteral("\U0001F600#x\n#y \U0001F600");
    const SyntaxLanguage& c = EditorSyntax::language("c");
    const SyntaxLanguage& shell = EditorSyntax::language("shell");
    // Tries all 66 ranges from 0 to 10, empty ones included, so both edges fall inside a pair in
    // turn and together.
    for (qint64 from = 0; from <= text.size(); ++from)
        for (qint64 to = from; to <= text.size(); ++to) {
            for (const SyntaxLanguage* l : {&c, &shell})
                for (const SyntaxToken& t : SyntaxHighlighter::tokens(text, *l, SyntaxRange{from, to - from})) {
                    // A token reaching past either edge would colour text that the caller didn't
                    // ask for.
                    EXPECT_GE(t.location, from);
                    EXPECT_LE(t.location + t.length, to);
                }
        }
    // Starts on the second half of the first emoji and ends after the "y" at offset 6; both
    // comments are found whole.
    EXPECT_EQ(show(described(text, SyntaxHighlighter::tokens(text, shell, SyntaxRange{1, 6}))), "comment@#x | comment@#y");
}

} // namespace
