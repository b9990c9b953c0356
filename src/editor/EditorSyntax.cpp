/*
 * Chooses a language for a file, builds its regular expressions with ICU and cuts a text into
 * coloured tokens. detect() gives an id, language() builds the definition for it once and keeps
 * it, and tokens() applies it to a range. Each range is split into segments without overlong
 * lines; in each of them one combined scanner finds comments and strings first, then the rules run
 * in order over what is left. Order therefore matters twice: between the alternatives of a scanner
 * and between the rules. The cached definitions are shared, so each search works on its own clone
 * of a regex.
 */
#include "editor/EditorSyntax.h"

#include <QHash>

#include <unicode/uregex.h>
#include <unicode/utext.h>

#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace kol {

namespace {

struct RegexCloser {
    void operator()(URegularExpression* r) const { uregex_close(r); }
};
using OwnedRegex = std::unique_ptr<URegularExpression, RegexCloser>;

// Gives a handle the caller must close, or null when ICU refuses the pattern.
URegularExpression* open(const QString& pattern, uint32_t flags)
{
    UErrorCode status = U_ZERO_ERROR;
    URegularExpression* r = uregex_open(reinterpret_cast<const UChar*>(pattern.utf16()), int32_t(pattern.size()),
                                        flags, nullptr, &status);
    if (U_FAILURE(status)) {
        if (r)
            uregex_close(r);
        return nullptr;
    }
    return r;
}

} // namespace

SyntaxRegex SyntaxRegex::compile(const QString& pattern, bool caseInsensitive)
{
    SyntaxRegex result;
    // Multiline makes ^ and $ match at every line, which the patterns for line starts below depend
    // on.
    URegularExpression* r = open(pattern, UREGEX_MULTILINE | (caseInsensitive ? UREGEX_CASE_INSENSITIVE : 0));
    result.asWritten = r != nullptr;
    // A refused pattern is replaced by one that never matches, so its rule colours nothing and the
    // others go on working; `asWritten` keeps the trace of it.
    if (!r)
        r = open(QStringLiteral("(?!)"), 0);
    result.regex.reset(r, RegexCloser());
    return result;
}

namespace EditorSyntax {

namespace {

const QHash<QString, QString>& byExtension()
{
    // Built on the first call, which C++ makes thread-safe, and read-only afterwards. Keys are
    // lower case because detect() lowers the name before looking it up.
    static const QHash<QString, QString> table = [] {
        const QList<std::pair<const char*, const char*>> groups{
            {"shell", "sh bash zsh ksh fish"},
            {"python", "py pyw"},
            {"javascript", "js mjs cjs jsx ts tsx"},
            {"json", "json jsonc geojson"},
            {"yaml", "yml yaml"},
            {"conf", "toml ini cfg conf cnf service timer socket mount desktop env properties rules"},
            {"markup", "html htm xhtml xml svg plist xsl"},
            {"css", "css scss less"},
            {"markdown", "md markdown"},
            {"sql", "sql"}, {"c", "c h"}, {"cpp", "cpp cc cxx hpp hh"}, {"java", "java"}, {"csharp", "cs"},
            {"go", "go"}, {"rust", "rs"}, {"php", "php"}, {"ruby", "rb"}, {"swift", "swift"},
            {"kotlin", "kt kts"}, {"log", "log"}, {"make", "mk"},
        };
        QHash<QString, QString> t;
        for (const auto& [id, list] : groups)
            for (const QString& ext : QString::fromLatin1(list).split(u' '))
                t.insert(ext, QString::fromLatin1(id));
        return t;
    }();
    return table;
}

const QHash<QString, QString>& byName()
{
    // Whole file names, looked up before the extensions: "nginx.conf" is found here as nginx,
    // where its extension alone would say conf.
    static const QHash<QString, QString> table = [] {
        const QList<std::pair<const char*, const char*>> groups{
            {"docker", "dockerfile"},
            {"make", "makefile gnumakefile"},
            {"nginx", "nginx.conf"},
            {"shell", ".bashrc .bash_profile .bash_aliases .bash_logout .profile .zshrc .zprofile .zshenv .zlogin"},
            {"conf", "sshd_config ssh_config config .gitconfig .gitignore fstab crontab hosts resolv.conf .env "
                     "authorized_keys php.ini my.cnf sudoers"},
            {"log", "syslog messages auth.log"},
        };
        QHash<QString, QString> t;
        for (const auto& [id, list] : groups)
            for (const QString& n : QString::fromLatin1(list).split(u' '))
                t.insert(n, QString::fromLatin1(id));
        return t;
    }();
    return table;
}

const QList<std::pair<QString, QString>>& shebangs()
{
    // Tried from top to bottom as plain substrings. "/sh" catches "#!/bin/sh" and " sh" catches
    // "#!/usr/bin/env sh", while "/bin/bash" contains neither and needs its own entry.
    static const QList<std::pair<QString, QString>> table{
        {"python", "python"}, {"node", "javascript"}, {"ruby", "ruby"}, {"php", "php"}, {"bash", "shell"},
        {"zsh", "shell"},     {"/sh", "shell"},       {" sh", "shell"},  {"ksh", "shell"}, {"fish", "shell"},
    };
    return table;
}

// One entry of a language definition, before compilation.
struct Def {
    // As a rule, `group` picks the part of the match to colour (0 for all of it) and
    // `insideStrings` lets it colour text already claimed as a string. For a scanner entry only
    // the pattern and the kind are used.
    QString pattern;
    TokenKind kind;
    int group = 0;
    bool caseInsensitive = false;
    bool insideStrings = false;
};

QString wordsPattern(const char* list)
{
    // The words are joined unescaped, so a list may hold plain words only. The \b on both sides
    // keeps "if" from matching in "iffy". Lists below run over several literals that C++ glues
    // together: the space ending each piece keeps two words from becoming one.
    return QStringLiteral("\\b(?:") + QString::fromLatin1(list).split(u' ', Qt::SkipEmptyParts).join(u'|')
        + QStringLiteral(")\\b");
}

Def words(const char* list, TokenKind kind, bool caseInsensitive = false)
{
    return {wordsPattern(list), kind, 0, caseInsensitive, false};
}

using K = TokenKind;

// Accepts hexadecimal, binary and decimal forms with underscores, such as 0xFF or 1_000.5e-3. The
// word boundaries leave out digits inside a name ("x2") or followed by letters ("10px").
const QString NUM = QStringLiteral(R"re(\b(?:0[xX][0-9a-fA-F_]+|0[bB][01_]+|\d[\d_]*(?:\.\d+)?(?:[eE][+-]?\d+)?)\b)re");
// A backslash takes the next character with it, so "a\"b" is one string. A line break ends the
// attempt: a lone quote colours nothing rather than the rest of the text.
const QString DQ = QStringLiteral(R"re("(?:[^"\\\n]|\\.)*")re");
const QString SQ = QStringLiteral(R"re('(?:[^'\\\n]|\\.)*')re");
// Crosses lines and stops at the first closing mark. An unclosed comment runs to \z, which is the
// end of the segment searched.
const QString BLOCK = QStringLiteral(R"re(/\*[\s\S]*?(?:\*/|\z))re");
// The sign must open a line or follow a blank, so "a#b" holds no comment.
const QString HASH = QStringLiteral(R"re((?:^|(?<=\s))#[^\n]*)re");
const QString CAP = QStringLiteral(R"re(\b[A-Z][A-Za-z0-9_]*\b)re");

SyntaxLanguage make(const QString& id, const QList<Def>& scanner, const QList<Def>& rules,
                    std::optional<QString> lineComment)
{
    SyntaxLanguage l;
    l.id = id;
    l.name = name(id);
    // Without entries the scanner stays unset and coreTokens goes straight to the rules.
    if (!scanner.isEmpty()) {
        QStringList parts;
        for (const Def& d : scanner) {
            // Each entry gets one pair of capturing parentheses, so group g belongs to
            // scannerKinds[g - 1]. Scanner patterns must use (?:...) for their own grouping; a
            // capturing group inside one would shift every number after it.
            parts << QStringLiteral("(") + d.pattern + QStringLiteral(")");
            l.scannerKinds << d.kind;
        }
        l.scanner = SyntaxRegex::compile(parts.join(u'|'));
    }
    // The order is kept, since an earlier rule claims its text before a later one is tried.
    for (const Def& d : rules)
        l.rules << SyntaxRule{SyntaxRegex::compile(d.pattern, d.caseInsensitive), d.group, d.kind, d.insideStrings};
    l.lineComment = std::move(lineComment);
    return l;
}

SyntaxLanguage cLike(const QString& id, const char* keywords, const char* types, const QList<Def>& extra,
                     bool rawBackticks, const QString& comment)
{
    QList<Def> scanner{{QStringLiteral(R"re(//[^\n]*)re"), K::comment}, {BLOCK, K::comment}};
    // Raw strings run over several lines and know no escapes: a backslash before the closing
    // backtick changes nothing.
    if (rawBackticks)
        scanner << Def{QStringLiteral(R"re(`[^`]*`)re"), K::string};
    scanner << Def{DQ, K::string} << Def{SQ, K::string};
    QList<Def> rules = extra;
    // Keywords come before the function rule at the end, so the "if" of "if (x)" is already
    // claimed when a name before a parenthesis is looked for. The language's own rules come before
    // both.
    rules << words(keywords, K::keyword);
    // PHP passes an empty list. Its pattern would match only empty text, so no rule is added.
    if (*types)
        rules << words(types, K::type);
    rules << Def{NUM, K::number} << Def{CAP, K::type}
          << Def{QStringLiteral(R"re(\b([A-Za-z_][A-Za-z0-9_]*)(?=\s*\())re"), K::function, 1};
    return make(id, scanner, rules, comment);
}

SyntaxLanguage build(const QString& id)
{
    const QString hash = QStringLiteral("#");
    const QString slashes = QStringLiteral("//");
    // These go ahead of the keywords, so a directive such as "#if" is claimed whole as an
    // attribute before "if" can be coloured alone.
    const QList<Def> cPreprocessor{{QStringLiteral(R"re(^[ \t]*#\s*\w+)re"), K::attribute},
                                   {QStringLiteral(R"re(<[A-Za-z0-9_./]+>)re"), K::string}};
    const Def atAttribute{QStringLiteral(R"re(@\w+)re"), K::attribute};

    // A # starts a comment only at a line start, after a blank or after one of ; | & (, which
    // leaves "$#" and "${#a}" alone. Variables are marked insideStrings: in "$HOME/bin" the string
    // token comes first and the variable token is added over it. Double-quoted strings accept
    // escapes and line breaks; single-quoted ones end at the next quote.
    if (id == u"shell")
        return make(id,
                    {{QStringLiteral(R"re((?:^|(?<=[\s;|&(]))#[^\n]*)re"), K::comment},
                     {QStringLiteral(R"re("(?:[^"\\]|\\[\s\S])*")re"), K::string},
                     {QStringLiteral(R"re('[^']*')re"), K::string}},
                    {{QStringLiteral(R"re(\$(?:\{[^}\n]*\}|\([^)\n]*\)|[A-Za-z_][A-Za-z0-9_]*|[0-9@#?$!*-]))re"), K::variable, 0, false, true},
                     words("if then else elif fi for while until do done case esac in function select return exit break "
                           "continue local export readonly declare unset shift source alias set trap eval exec time", K::keyword),
                     words("echo printf cd pwd ls cat grep sed awk read test sudo cp mv rm mkdir chmod chown curl wget tar "
                           "find xargs systemctl docker git ssh scp kill ps tail head sort uniq cut tr tee", K::function),
                     {NUM, K::number}},
                    hash);
    // Triple quotes must precede the one-line forms, which would take the first two quotes of """
    // as an empty string. The def and class rules claim only the name in group 1: in "def
    // match(x)", "match" becomes a function before the keyword list sees it, and "def" is still
    // free for that list.
    if (id == u"python")
        return make(id,
                    {{QStringLiteral(R"re(#[^\n]*)re"), K::comment},
                     {QStringLiteral(R"re((?:[rRbBfFuU]{1,2})?(?:"""[\s\S]*?(?:"""|\z)|\'\'\'[\s\S]*?(?:\'\'\'|\z)))re"), K::string},
                     {QStringLiteral(R"re((?:[rRbBfFuU]{1,2})?"(?:[^"\\\n]|\\.)*")re"), K::string},
                     {QStringLiteral(R"re((?:[rRbBfFuU]{1,2})?'(?:[^'\\\n]|\\.)*')re"), K::string}},
                    {{QStringLiteral(R"re(^[ \t]*@[\w.]+)re"), K::attribute},
                     {QStringLiteral(R"re(\bdef\s+([A-Za-z_]\w*))re"), K::function, 1},
                     {QStringLiteral(R"re(\bclass\s+([A-Za-z_]\w*))re"), K::type, 1},
                     words("False None True and as assert async await break class continue def del elif else except "
                           "finally for from global if import in is lambda nonlocal not or pass raise return try while "
                           "with yield match case", K::keyword),
                     words("print len range str int float list dict set tuple open isinstance enumerate zip map filter "
                           "sorted super", K::function),
                     {NUM, K::number},
                     {QStringLiteral(R"re(\bself\b)re"), K::variable}},
                    hash);
    // Template strings may hold line breaks and escapes, unlike the two other quotes. The function
    // and property rules look ahead to the "(" or ":" without taking it into the token, and come
    // last so that keywords and capitalised names are claimed before them.
    if (id == u"javascript")
        return make(id,
                    {{QStringLiteral(R"re(//[^\n]*)re"), K::comment}, {BLOCK, K::comment}, {DQ, K::string}, {SQ, K::string},
                     {QStringLiteral(R"re(`(?:[^`\\]|\\[\s\S])*`)re"), K::string}},
                    {words("break case catch class const continue debugger default delete do else export extends "
                           "finally for function if import in instanceof let new of return super switch this throw try "
                           "typeof var void while with yield async await static get set interface type enum implements "
                           "namespace declare readonly public private protected abstract as from null undefined true "
                           "false NaN", K::keyword),
                     {NUM, K::number},
                     {CAP, K::type},
                     {QStringLiteral(R"re(\b([A-Za-z_$][\w$]*)(?=\s*\())re"), K::function, 1},
                     {QStringLiteral(R"re(\b([A-Za-z_$][\w$]*)(?=\s*:))re"), K::property, 1}},
                    slashes);
    // The key pattern must come first, since a key and a string value both start with a quote and
    // only the colon after it tells them apart: "a": "b" gives a property, then a string. There is
    // no line comment, so toggleComment gives nothing here.
    if (id == u"json")
        return make(id, {{QStringLiteral(R"re("(?:[^"\\\n]|\\.)*"(?=\s*:))re"), K::property}, {DQ, K::string}},
                    {words("true false null", K::keyword),
                     {QStringLiteral(R"re(-?\b\d+(?:\.\d+)?(?:[eE][+-]?\d+)?\b)re"), K::number}},
                    std::nullopt);
    if (id == u"yaml")
        return make(id, {{HASH, K::comment}, {DQ, K::string}, {SQ, K::string}},
                    {{QStringLiteral(R"re(^[ \t]*(?:-[ \t]+)*([^\s#:\-][^:#\n]*?)(?=[ \t]*:(?:[ \t]|$)))re"), K::property, 1},
                     {QStringLiteral(R"re(^---|^\.\.\.$)re"), K::attribute},
                     {QStringLiteral(R"re([&*][A-Za-z0-9_-]+)re"), K::variable},
                     {QStringLiteral(R"re(\b(?:true|false|null|yes|no|on|off)\b|~)re"), K::keyword, 0, true},
                     {NUM, K::number}},
                    hash);
    // Comments may start with # or ;, while the comment toggle uses #. The first word of a line is
    // a property when "=" or a blank follows it, which covers both "key=value" and "Port 22".
    if (id == u"conf")
        return make(id,
                    {{QStringLiteral(R"re((?:^|(?<=\s))[#;][^\n]*)re"), K::comment}, {DQ, K::string},
                     {QStringLiteral(R"re('[^'\n]*')re"), K::string}},
                    {{QStringLiteral(R"re(^[ \t]*\[[^\]\n]+\])re"), K::type},
                     {QStringLiteral(R"re(^[ \t]*([A-Za-z_][\w.\-]*)(?=[ \t]*[=\s]))re"), K::property, 1},
                     {QStringLiteral(R"re(\$\{?[A-Za-z_][A-Za-z0-9_]*\}?|%[A-Za-z])re"), K::variable},
                     {QStringLiteral(R"re(\b(?:true|false|yes|no|on|off|enabled|disabled)\b)re"), K::keyword, 0, true},
                     {NUM, K::number}},
                    hash);
    if (id == u"nginx")
        return make(id, {{HASH, K::comment}, {DQ, K::string}, {SQ, K::string}},
                    {{QStringLiteral(R"re(\b(?:server|location|upstream|http|events|stream|map|geo|if|types|limit_except|mail)\b(?=[^;\n]*\{))re"), K::type},
                     {QStringLiteral(R"re((?:^|[;{}])[ \t]*([a-z_][a-z0-9_]*)\b)re"), K::keyword, 1},
                     {QStringLiteral(R"re(\$[A-Za-z_][A-Za-z0-9_]*|\$\{[^}\n]*\})re"), K::variable},
                     {QStringLiteral(R"re(\b(?:on|off|all|any|default|always)\b)re"), K::attribute},
                     {QStringLiteral(R"re(\b\d+[kKmMgGsdhw]?\b)re"), K::number}},
                    hash);
    // The comment pattern comes before the one for <! and <?, which would also match at "<!--" and
    // stop at the first ">". Quoted text counts as a string only after "=", so an apostrophe in
    // the prose opens nothing.
    if (id == u"markup")
        return make(id,
                    {{QStringLiteral(R"re(<!--[\s\S]*?(?:-->|\z))re"), K::comment},
                     {QStringLiteral(R"re(<[!?][^>]*>)re"), K::attribute}},
                    {{QStringLiteral(R"re((?<==)\s*(?:"[^"]*"|'[^']*'))re"), K::string},
                     {QStringLiteral(R"re(</?[A-Za-z][\w:.-]*)re"), K::tag},
                     {QStringLiteral(R"re(/?>)re"), K::tag},
                     {QStringLiteral(R"re(\b[\w:-]+(?==))re"), K::attribute},
                     {QStringLiteral(R"re(&#?\w+;)re"), K::number}},
                    std::nullopt);
    // A # with 3 to 8 hexadecimal digits is a colour only before ; , ) } or a line's end: "#add;"
    // is a number, while "#add {" is left for the selector rule at the end. A property needs a ;
    // or } after its colon with no { between, so the "a" of "a:hover {" isn't one.
    if (id == u"css")
        return make(id, {{BLOCK, K::comment}, {DQ, K::string}, {SQ, K::string}},
                    {{QStringLiteral(R"re(@[\w-]+)re"), K::keyword},
                     {QStringLiteral(R"re(!important)re"), K::keyword},
                     {QStringLiteral(R"re(#[0-9a-fA-F]{3,8}\b(?=\s*[;,)}]|\s*$))re"), K::number},
                     {QStringLiteral(R"re(--[\w-]+)re"), K::variable},
                     {QStringLiteral(R"re(([\w-]+)(?=\s*:[^;{}]*[;}]))re"), K::property, 1},
                     {QStringLiteral(R"re(([\w-]+)(?=\())re"), K::function, 1},
                     {QStringLiteral(R"re(-?\b\d*\.?\d+(?:px|em|rem|%|vh|vw|s|ms|deg|fr|ch)?\b)re"), K::number},
                     {QStringLiteral(R"re([.#][A-Za-z_][\w-]*)re"), K::type}},
                    std::nullopt);
    // Fenced blocks come before inline code and may cross lines. As the scanner claims them, a "#
    // title" line inside one isn't coloured as a heading.
    if (id == u"markdown")
        return make(id,
                    {{QStringLiteral(R"re(```[\s\S]*?(?:```|\z))re"), K::string},
                     {QStringLiteral(R"re(`[^`\n]+`)re"), K::string},
                     {QStringLiteral(R"re(^>.*$)re"), K::comment}},
                    {{QStringLiteral(R"re(^#{1,6}[ \t].*$)re"), K::keyword},
                     {QStringLiteral(R"re(\*\*[^*\n]+\*\*|__[^_\n]+__)re"), K::type},
                     {QStringLiteral(R"re(\[[^\]\n]*\]\([^)\n]*\))re"), K::function},
                     {QStringLiteral(R"re(^[ \t]*(?:[-*+]|\d+\.)[ \t])re"), K::number},
                     {QStringLiteral(R"re(^(?:---+|\*\*\*+)$)re"), K::attribute}},
                    std::nullopt);
    // A doubled quote stays inside the string: 'it''s' is one token. The keyword and type lists
    // ignore case, so "SELECT" and "select" both match.
    if (id == u"sql")
        return make(id,
                    {{QStringLiteral(R"re(--[^\n]*)re"), K::comment}, {BLOCK, K::comment},
                     {QStringLiteral(R"re('(?:[^']|'')*')re"), K::string}, {DQ, K::string},
                     {QStringLiteral(R"re(`[^`]*`)re"), K::string}},
                    {words("select from where and or not in is null like between join inner outer left right full "
                           "cross on group by order having limit offset insert into values update set delete create "
                           "alter drop table index view database schema primary key foreign references unique default "
                           "as distinct union all case when then else end exists grant revoke commit rollback begin "
                           "transaction truncate with returning", K::keyword, true),
                     words("int integer bigint smallint tinyint varchar char text boolean bool date datetime timestamp "
                           "time float double decimal numeric blob json serial uuid", K::type, true),
                     words("count sum avg min max coalesce now concat length lower upper substr round", K::function),
                     {NUM, K::number}},
                    QStringLiteral("--"));
    // A symbol's colon must not follow a letter, a digit or another colon, which keeps "A::B" from
    // being read as one. Method names may end in ? or !.
    if (id == u"ruby")
        return make(id, {{QStringLiteral(R"re(#[^\n]*)re"), K::comment}, {DQ, K::string}, {SQ, K::string}},
                    {words("alias and begin break case class def defined do else elsif end ensure false for if in "
                           "module next nil not or redo rescue retry return self super then true undef unless until "
                           "when while yield require require_relative attr_accessor attr_reader attr_writer puts", K::keyword),
                     {QStringLiteral(R"re(@{1,2}[A-Za-z_]\w*)re"), K::variable},
                     {QStringLiteral(R"re((?<![:\w]):[A-Za-z_]\w*)re"), K::property},
                     {NUM, K::number},
                     {CAP, K::type},
                     {QStringLiteral(R"re(\bdef\s+([A-Za-z_]\w*[?!]?))re"), K::function, 1}},
                    hash);
    // Here a # is a comment only as the first mark on its line; elsewhere it belongs to the
    // command. Variables are coloured inside strings too.
    if (id == u"docker")
        return make(id, {{QStringLiteral(R"re(^[ \t]*#[^\n]*)re"), K::comment}, {DQ, K::string}, {SQ, K::string}},
                    {{QStringLiteral(R"re(^[ \t]*(?:FROM|RUN|CMD|LABEL|MAINTAINER|EXPOSE|ENV|ADD|COPY|ENTRYPOINT|VOLUME|USER|WORKDIR|ARG|ONBUILD|STOPSIGNAL|HEALTHCHECK|SHELL)\b)re"), K::keyword, 0, true},
                     {QStringLiteral(R"re(\$\{[^}\n]*\}|\$[A-Za-z_][A-Za-z0-9_]*)re"), K::variable, 0, false, true},
                     {QStringLiteral(R"re(\bAS\b)re"), K::keyword, 0, true},
                     {NUM, K::number}},
                    hash);
    // A target is one name or several before a colon that no "=" follows: "all clean: x" colours
    // "all clean", while "CC := gcc" colours nothing as a target.
    if (id == u"make")
        return make(id, {{HASH, K::comment}, {DQ, K::string}, {SQ, K::string}},
                    {{QStringLiteral(R"re(^[ \t]*(?:include|-include|ifdef|ifndef|ifeq|ifneq|else|endif|define|endef|export|override|vpath)\b)re"), K::keyword},
                     {QStringLiteral(R"re(^([\w.%/\-]+(?:[ \t]+[\w.%/\-]+)*)[ \t]*:(?!=))re"), K::function, 1},
                     {QStringLiteral(R"re(\$\([^)\n]*\)|\$\{[^}\n]*\}|\$[@<^?*%])re"), K::variable}},
                    hash);
    // Timestamps go first, so later rules can't claim parts of them. Level words match in capitals
    // only, and lower-case forms need their brackets: "ERROR" and "[error]" are coloured, "error"
    // in a sentence isn't.
    if (id == u"log")
        return make(id, {{DQ, K::string}},
                    {{QStringLiteral(R"re(\b\d{4}-\d{2}-\d{2}[T ]\d{2}:\d{2}:\d{2}(?:[.,]\d+)?(?:Z|[+-]\d{2}:?\d{2})?|\b\d{2}:\d{2}:\d{2}\b)re"), K::number},
                     {QStringLiteral(R"re(\b(?:ERROR|FATAL|CRITICAL|CRIT|SEVERE|FAILED|FAILURE|PANIC|Traceback)\b|\[(?:error|crit|emerg|alert)\])re"), K::error},
                     {QStringLiteral(R"re(\b(?:WARN|WARNING)\b|\[warn\])re"), K::warning},
                     {QStringLiteral(R"re(\b(?:INFO|NOTICE|SUCCESS|OK)\b|\[(?:info|notice)\])re"), K::keyword},
                     {QStringLiteral(R"re(\b(?:DEBUG|TRACE)\b|\[debug\])re"), K::comment},
                     {QStringLiteral(R"re(\b\d{1,3}(?:\.\d{1,3}){3}\b)re"), K::type}},
                    std::nullopt);
    if (id == u"c")
        return cLike(id,
                     "auto break case const continue default do else enum extern for goto if inline register restrict "
                     "return sizeof static struct switch typedef union volatile while NULL true false",
                     "void char short int long float double signed unsigned size_t bool uint8_t uint16_t uint32_t "
                     "uint64_t int8_t int16_t int32_t int64_t",
                     cPreprocessor, false, slashes);
    if (id == u"cpp")
        return cLike(id,
                     "alignas auto break case catch class const constexpr continue default delete do else enum "
                     "explicit export extern false for friend goto if inline namespace new noexcept nullptr operator "
                     "override private protected public return sizeof static struct switch template this throw true "
                     "try typedef typename union using virtual volatile while",
                     "void char short int long float double signed unsigned bool size_t string vector map set auto",
                     cPreprocessor, false, slashes);
    if (id == u"java")
        return cLike(id,
                     "abstract assert break case catch class continue default do else enum extends final finally for "
                     "if implements import instanceof interface native new package private protected public return "
                     "static strictfp super switch synchronized this throw throws transient try volatile while true "
                     "false null var record",
                     "void boolean byte char short int long float double String Object", {atAttribute}, false, slashes);
    // Lines starting with # are attributes as in C, but without the rule that colours <...> as a
    // string.
    if (id == u"csharp")
        return cLike(id,
                     "abstract as base break case catch checked class const continue default delegate do else enum "
                     "event explicit extern finally fixed for foreach goto if implicit in interface internal is lock "
                     "namespace new operator out override params private protected public readonly ref return sealed "
                     "sizeof stackalloc static struct switch this throw try typeof unchecked unsafe using virtual "
                     "volatile while async await var true false null record",
                     "void bool byte char decimal double float int long object sbyte short string uint ulong ushort",
                     {{QStringLiteral(R"re(^[ \t]*#\s*\w+)re"), K::attribute}}, false, slashes);
    // `true` turns on the backtick strings of cLike; the other languages built through it pass
    // false.
    if (id == u"go")
        return cLike(id,
                     "break case chan const continue default defer else fallthrough for func go goto if import "
                     "interface map package range return select struct switch type var true false nil iota",
                     "bool byte complex128 error float32 float64 int int8 int16 int32 int64 rune string uint uint8 "
                     "uint16 uint32 uint64 uintptr any",
                     {}, true, slashes);
    // An attribute such as #[derive(Debug)] is claimed whole, so the type rule doesn't colour
    // "Debug" inside it. A name with its "!" is taken as a function before the keywords are tried.
    if (id == u"rust")
        return cLike(id,
                     "as async await break const continue crate dyn else enum extern false fn for if impl in let loop "
                     "match mod move mut pub ref return self Self static struct super trait true type unsafe use where while",
                     "bool char f32 f64 i8 i16 i32 i64 i128 isize u8 u16 u32 u64 u128 usize str String Vec Option Result Box",
                     {{QStringLiteral(R"re(#!?\[[^\]\n]*\])re"), K::attribute},
                      {QStringLiteral(R"re(\b[a-z_][a-z0-9_]*!)re"), K::function}},
                     false, slashes);
    // Variables come before the keywords because \b also matches between $ and a letter: "$list"
    // would otherwise have its "list" coloured as a keyword.
    if (id == u"php")
        return cLike(id,
                     "abstract and array as break case catch class clone const continue declare default do echo else "
                     "elseif empty enddeclare endfor endforeach endif endswitch endwhile extends final finally fn for "
                     "foreach function global if implements include include_once instanceof insteadof interface isset "
                     "list match namespace new null or print private protected public readonly require require_once "
                     "return static switch throw trait try unset use var while xor yield true false",
                     "",
                     {{QStringLiteral(R"re(<\?php|<\?=|\?>)re"), K::attribute},
                      {QStringLiteral(R"re(\$[A-Za-z_][A-Za-z0-9_]*)re"), K::variable}},
                     false, slashes);
    if (id == u"swift")
        return cLike(id,
                     "actor any as associatedtype async await break case catch class continue default defer deinit do "
                     "else enum extension fallthrough false fileprivate final for func guard if import in indirect init "
                     "inout internal is let nil open operator override private protocol public repeat rethrows return "
                     "self Self static struct subscript super switch throw throws true try typealias var weak where while",
                     "Int Double Float String Bool Array Dictionary Set Optional Any AnyObject Void",
                     {atAttribute, {QStringLiteral(R"re(#\w+)re"), K::attribute}}, false, slashes);
    if (id == u"kotlin")
        return cLike(id,
                     "abstract as break by catch class companion const constructor continue data do else enum false "
                     "final finally for fun if import in init inline interface internal is lateinit null object open "
                     "operator override package private protected public return sealed super suspend this throw true "
                     "try typealias val var when where while",
                     "Int Long Short Byte Double Float Boolean Char String Any Unit Nothing", {atAttribute}, false, slashes);
    // An unknown id gets the plain definition, whose own id is "text"; tokens() returns nothing
    // for it.
    return make(QStringLiteral("text"), {}, {}, std::nullopt);
}

} // namespace

const QList<std::pair<QString, QString>>& all()
{
    // Each id needs its branch in build(); one without would be listed here yet coloured as plain
    // text.
    static const QList<std::pair<QString, QString>> list{
        {"text", "Texte brut"}, {"shell", "Shell"}, {"python", "Python"}, {"javascript", "JavaScript / TypeScript"},
        {"json", "JSON"}, {"yaml", "YAML"}, {"conf", QStringLiteral("Configuration (ini, conf, service…)")},
        {"nginx", "Nginx"}, {"markup", "HTML / XML"}, {"css", "CSS"}, {"markdown", "Markdown"}, {"sql", "SQL"},
        {"c", "C"}, {"cpp", "C++"}, {"java", "Java"}, {"csharp", "C#"}, {"go", "Go"}, {"rust", "Rust"},
        {"php", "PHP"}, {"ruby", "Ruby"}, {"swift", "Swift"}, {"kotlin", "Kotlin"}, {"docker", "Dockerfile"},
        {"make", "Makefile"}, {"log", "Journal (log)"},
    };
    return list;
}

QString name(const QString& id)
{
    for (const auto& [entryId, entryName] : all())
        if (entryId == id)
            return entryName;
    // An unknown id is shown under the name of plain text, in line with what build() gives it.
    return QStringLiteral("Texte brut");
}

QString detect(const QString& fileName, const QString& path, const QString& firstLine)
{
    const QString lowered = fileName.toLower();
    const qsizetype dot = lowered.lastIndexOf(u'.');
    // Only the last part counts: "a.tar.gz" gives "gz", and ".bashrc" gives "bashrc".
    const QString ext = dot < 0 ? QString() : lowered.mid(dot + 1);
    // The folder decides before the tables do, since "site.conf" would otherwise be conf, and a
    // file without extension such as /etc/nginx/sites-enabled/default has nothing else to go by.
    if ((ext == u"conf" || ext.isEmpty() || ext == u"inc") && path.toLower().contains(u"/nginx/"))
        return QStringLiteral("nginx");
    if (const auto it = byName().constFind(lowered); it != byName().cend())
        return *it;
    // Catches variants with a suffix, such as "Dockerfile.dev", that the table of exact names
    // doesn't hold.
    if (lowered.startsWith(u"dockerfile"))
        return QStringLiteral("docker");
    if (lowered.startsWith(u".env"))
        return QStringLiteral("conf");
    if (const auto it = byExtension().constFind(ext); it != byExtension().cend())
        return *it;
    // Asked only when name and extension said nothing: a .py file starting with "#!/bin/sh" stays
    // Python.
    if (firstLine.startsWith(u"#!")) {
        const QString line = firstLine.toLower();
        for (const auto& [needle, id] : shebangs())
            if (line.contains(needle))
                return id;
    }
    // Rotated logs such as "app.log.1" have a number for extension, so they pass the table and are
    // caught here.
    if (lowered.endsWith(u".log") || lowered.contains(u".log."))
        return QStringLiteral("log");
    return QStringLiteral("text");
}

const SyntaxLanguage& language(const QString& id)
{
    static std::mutex lock;
    static std::map<QString, std::unique_ptr<const SyntaxLanguage>> cache;
    // Held while the language is built, so two threads asking for the same one compile it once and
    // the second waits.
    std::lock_guard<std::mutex> hold(lock);
    // Creates an empty slot for a new id. Should build() throw, the slot stays empty and the next
    // call tries again. Entries are never removed and each sits behind its own pointer, so a
    // reference given out stays valid as the map grows.
    auto& slot = cache[id];
    if (!slot)
        slot = std::make_unique<const SyntaxLanguage>(build(id));
    return *slot;
}

} // namespace EditorSyntax

namespace SyntaxHighlighter {

namespace {

struct TextCloser {
    void operator()(UText* t) const { utext_close(t); }
};

// A private matcher over the whole text, searching one segment at a time as if it were the text.
class Matcher {
public:
    Matcher(const SyntaxRegex& regex, QStringView text)
    {
        UErrorCode status = U_ZERO_ERROR;
        // An ICU regex holds the state of its current search, and the language is shared between
        // callers; a clone gives this matcher a state of its own.
        matcher.reset(uregex_clone(regex.get(), &status));
        if (U_FAILURE(status)) {
            matcher.reset();
            return;
        }
        // Wraps the caller's characters without copying them, so the text must outlive the
        // matcher. Positions are UTF-16 units, the same as QStringView's.
        utext.reset(utext_openUChars(nullptr, reinterpret_cast<const UChar*>(text.utf16()), text.size(), &status));
        uregex_setUText(matcher.get(), utext.get(), &status);
        // Bounds the time one match may take, so a pattern that backtracks heavily on some text
        // can't hold the thread. ICU calls do nothing once `status` holds a failure, so the single
        // check below covers all three.
        uregex_setTimeLimit(matcher.get(), searchTimeLimit, &status);
        if (U_FAILURE(status))
            matcher.reset();
    }

    // Has to succeed before next() or group() is called: this is where a matcher that failed to
    // build is noticed, and they don't test for it.
    bool setRegion(qint64 start, qint64 end)
    {
        if (!matcher)
            return false;
        UErrorCode status = U_ZERO_ERROR;
        uregex_setRegion64(matcher.get(), start, end, &status);
        regionStart = start;
        regionEnd = end;
        // ^, $ and \z take the region's edges for those of the text, and with opaque bounds
        // lookbehind can't see past them. Each segment is thus matched on its own, whatever
        // surrounds it.
        uregex_useAnchoringBounds(matcher.get(), true, &status);
        uregex_useTransparentBounds(matcher.get(), false, &status);
        return U_SUCCESS(status);
    }

    // False at the end of the region, and when the search ran out of time.
    bool next()
    {
        UErrorCode status = U_ZERO_ERROR;
        return uregex_findNext(matcher.get(), &status) && U_SUCCESS(status);
    }

    // [start, end) of a group, or nothing when it took no part. A region edge inside a surrogate
    // pair makes ICU answer from the pair's whole code point, possibly outside the region or
    // backwards: such a range is dropped.
    std::optional<std::pair<qint64, qint64>> group(int32_t index)
    {
        UErrorCode status = U_ZERO_ERROR;
        const int64_t start = uregex_start64(matcher.get(), index, &status);
        const int64_t end = uregex_end64(matcher.get(), index, &status);
        // A group that took no part has start -1, which is below any region start and so is
        // dropped here as well.
        if (U_FAILURE(status) || start < regionStart || end < start || end > regionEnd)
            return std::nullopt;
        return std::pair<qint64, qint64>{start, end};
    }

private:
    OwnedRegex matcher;
    std::unique_ptr<UText, TextCloser> utext;
    qint64 regionStart = 0;
    qint64 regionEnd = 0;
};

// What a unit of text is already taken for. stringClaim covers every token that isn't a comment,
// keywords and numbers included, not strings alone.
enum Claim : uint8_t { free = 0, commentClaim = 1, stringClaim = 2 };

void coreTokens(QStringView text, const SyntaxLanguage& language, SyntaxRange scope, QList<SyntaxToken>& out)
{
    // One byte per UTF-16 unit of the segment, indexed from `base`; the positions given to the two
    // helpers below are those of the whole text.
    std::vector<uint8_t> claims(size_t(scope.length), free);
    const qint64 base = scope.location;
    const qint64 end = base + scope.length;
    auto isFree = [&](qint64 start, qint64 stop, bool allowingStrings) {
        if (start < base || stop > end)
            return false;
        for (qint64 i = start; i < stop; ++i) {
            const uint8_t c = claims[size_t(i - base)];
            // Comments refuse every rule; other claimed text accepts only those marked
            // insideStrings. One taken unit is enough to refuse the whole range.
            if (c == commentClaim || (c == stringClaim && !allowingStrings))
                return false;
        }
        return true;
    };
    auto claim = [&](qint64 start, qint64 stop, uint8_t as) {
        if (start < base || stop > end)
            return;
        std::fill(claims.begin() + (start - base), claims.begin() + (stop - base), as);
    };

    if (language.scanner) {
        Matcher m(*language.scanner, text);
        if (m.setRegion(base, end)) {
            // Scanner tokens are written without asking isFree, as successive matches of one regex
            // don't overlap. For x = "if" # if in Python this claims [4, 8) and [9, 13), and the
            // keyword rule later finds both "if" taken.
            while (m.next()) {
                const auto whole = m.group(0);
                if (!whole || whole->first == whole->second)
                    continue;
                // The first group that took part names the alternative that matched, and with it
                // the kind. The token spans the whole match.
                for (int32_t g = 1; g <= int32_t(language.scannerKinds.size()); ++g) {
                    if (!m.group(g))
                        continue;
                    const TokenKind kind = language.scannerKinds[g - 1];
                    out.append({whole->first, whole->second - whole->first, kind});
                    claim(whole->first, whole->second, kind == TokenKind::comment ? commentClaim : stringClaim);
                    break;
                }
            }
        }
    }
    // Tokens come out rule by rule, not by position, and an insideStrings token may lie over an
    // earlier one. Code that draws them must apply them in list order for the later one to show.
    for (const SyntaxRule& rule : language.rules) {
        Matcher m(rule.regex, text);
        if (!m.setRegion(base, end))
            continue;
        while (m.next()) {
            const auto range = m.group(rule.group);
            // A rule may match without its group taking part, or match empty text; neither makes a
            // token.
            if (!range || range->first == range->second)
                continue;
            if (!isFree(range->first, range->second, rule.insideStrings))
                continue;
            out.append({range->first, range->second - range->first, rule.kind});
            // Rules allowed inside strings leave no claim, so a later rule can still colour text
            // they covered outside a string.
            if (!rule.insideStrings)
                claim(range->first, range->second, stringClaim);
        }
    }
}

} // namespace

// Cuts the range into runs of whole lines, leaving out each line longer than longestColouredLine,
// on which the regexes would cost too much. A construct can't extend over such a line, since each
// run is matched separately.
QList<SyntaxRange> segments(QStringView text, SyntaxRange range)
{
    QList<SyntaxRange> out;
    const qint64 length = range.length;
    const char16_t* p = text.utf16() + range.location;
    auto emit = [&](qint64 from, qint64 to) { out.append({range.location + from, to - from}); };
    // `s` is where the current run starts and `l` where the current line starts, both counted from
    // the range's start.
    qint64 s = 0, l = 0;
    for (qint64 i = 0; i < length; ++i) {
        // In CRLF the CR ends the line and the LF then ends an empty one, which stays in the run.
        if (p[i] != u'\n' && p[i] != u'\r')
            continue;
        // A line of exactly the limit is kept. For a longer one, the run before it is given out
        // and the next starts after its break: "ab\n", a long line and "\ncd" give "ab\n" and
        // "cd".
        if (i - l > longestColouredLine) {
            if (s < l)
                emit(s, l);
            s = l = i + 1;
        } else {
            l = i + 1;
        }
    }
    // The last line has no break to trigger the test in the loop, so it is judged here.
    if (length - l > longestColouredLine) {
        if (s < l)
            emit(s, l);
    } else if (s < length) {
        emit(s, length);
    }
    return out;
}

QList<SyntaxToken> tokens(QStringView text, const SyntaxLanguage& language, std::optional<SyntaxRange> range)
{
    SyntaxRange r = range.value_or(SyntaxRange{0, text.size()});
    // A range reaching outside the text is cut to it.
    if (r.location < 0) {
        // The part before the text is taken off the length: location -3 with length 10 becomes 0
        // with length 7.
        r.length += r.location;
        r.location = 0;
    }
    if (r.location > text.size())
        r.location = text.size();
    // Done after the location is settled. The length may come out negative or zero, and the test
    // further down then returns no tokens.
    r.length = std::min(r.length, text.size() - r.location);
    // A range edge between the two halves of a surrogate pair leaves that half out: ICU's matcher
    // reads before the region when it starts inside a pair.
    const auto splitsPair = [&](qint64 at) {
        // The text's own edges can't split a pair, and testing them first keeps both reads within
        // bounds.
        return at > 0 && at < text.size() && text[at - 1].isHighSurrogate() && text[at].isLowSurrogate();
    };
    if (r.length > 0 && splitsPair(r.location)) {
        // The start moves past the stray half and the length shrinks by one, so the end stays
        // where it was.
        ++r.location;
        --r.length;
    }
    if (r.length > 0 && splitsPair(r.location + r.length))
        --r.length;
    if (r.length <= 0 || language.id == u"text")
        return {};
    QList<SyntaxToken> out;
    // Every segment is scanned afresh, with no memory of what precedes it, so a range should start
    // outside any comment or string. Token positions are those of the whole text, not of the
    // range.
    for (const SyntaxRange& segment : segments(text, r))
        coreTokens(text, language, segment, out);
    return out;
}

} // namespace SyntaxHighlighter

} // namespace kol
