/*
 * Builds the labels, buttons, banners, avatars and notices of the team pages, and writes the
 * journal into a text document. Nearly every label starts from plain(), which fixes the text
 * format, and the other helpers then add font, colour or wrapping. The widgets are returned to the
 * caller but belong to the parent passed in, so nobody deletes them by hand. For the journal,
 * fillJournal writes blocks into a document, and JournalText resizes itself whenever that
 * document's layout reports a new size.
 */
#include "ui/team/TeamFolderWidgets.h"

#include "platform/SymbolIcons.h"
#include "team/TeamFolderMembers.h"
#include "ui/brand/InfoMark.h"

#include <QAbstractTextDocumentLayout>
#include <algorithm>
#include <cmath>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QToolButton>
#include <QVBoxLayout>

namespace kol::TeamFolderWidgets {

QColor orange() { return QColor(255, 149, 0); }

QLabel* plain(const QString& text, QWidget* parent, const QString& name)
{
    auto* label = new QLabel(text, parent);
    // A QLabel left on its default format guesses whether its text is markup, so a member named
    // "<b>Ana</b>" would appear without the tags. Plain text shows the characters as they were
    // typed.
    label->setTextFormat(Qt::PlainText);
    label->setTextInteractionFlags(Qt::NoTextInteraction);
    // The object name is optional; when given, it is what style sheets and findChild can use to
    // reach the label.
    if (!name.isEmpty())
        label->setObjectName(name);
    return label;
}

QLabel* secondary(const QString& text, QWidget* parent, const QString& name)
{
    QLabel* label = plain(text, parent, name);
    label->setForegroundRole(QPalette::PlaceholderText);
    label->setWordWrap(true);
    return label;
}

QLabel* caption(const QString& text, QWidget* parent, bool dim)
{
    QLabel* label = plain(text, parent);
    QFont font = label->font();
    // Scaled from the inherited font rather than set outright, so captions follow the application
    // font: 10 points become 8.5.
    font.setPointSizeF(font.pointSizeF() * 0.85);
    label->setFont(font);
    label->setWordWrap(true);
    if (dim)
        label->setForegroundRole(QPalette::PlaceholderText);
    return label;
}

QLabel* errorLine(const QString& text, QWidget* parent)
{
    QLabel* line = plain(text, parent, QStringLiteral("teamSheetError"));
    line->setWordWrap(true);
    // Starts from the label's own palette and replaces the one role a QLabel draws its text with,
    // so the other colours still follow the theme.
    QPalette red = line->palette();
    red.setColor(QPalette::WindowText, QColor(215, 0, 21));
    line->setPalette(red);
    return line;
}

QLabel* headline(const QString& text, QWidget* parent)
{
    QLabel* label = plain(text, parent);
    QFont font = label->font();
    font.setBold(true);
    label->setFont(font);
    return label;
}

QLabel* sheetTitle(const QString& text, QWidget* parent, const QString& name)
{
    QLabel* label = plain(text, parent, name);
    QFont font = label->font();
    font.setBold(true);
    font.setPointSizeF(font.pointSizeF() * 1.3);
    label->setFont(font);
    return label;
}

QWidget* sectionTitle(const QString& text, QWidget* help, QWidget* parent)
{
    auto* title = new QWidget(parent);
    auto* row = new QHBoxLayout(title);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    row->addWidget(headline(text, title));
    // The help button may arrive with another parent or none; from here on the title owns it and
    // deletes it.
    help->setParent(title);
    row->addWidget(help);
    row->addStretch(1);
    return title;
}

QLabel* symbol(const QString& name, const QColor& colour, QWidget* parent)
{
    return symbol(SymbolIcons::tinted(name, colour, 16), parent);
}

QLabel* symbol(const QIcon& icon, QWidget* parent)
{
    auto* label = new QLabel(parent);
    label->setPixmap(icon.pixmap(16, 16));
    // Two spare pixels on each side of the 16-pixel icon give symbols in successive rows the same
    // width, so the texts beside them line up.
    label->setFixedWidth(20);
    label->setAlignment(Qt::AlignCenter);
    return label;
}

QPushButton* textButton(const QString& text, QWidget* parent)
{
    auto* button = new QPushButton(text, parent);
    // Twelve pixels on each side of the text: a text 60 wide asks for at least 84. The style's own
    // hint still wins when it is larger.
    const int room = button->fontMetrics().horizontalAdvance(text) + 2 * 12;
    button->setMinimumWidth(std::max(room, button->sizeHint().width()));
    return button;
}

QToolButton* iconButton(const QString& symbolName, const QString& help, QWidget* parent, const QString& name,
                        std::function<void()> action)
{
    auto* button = new QToolButton(parent);
    button->setObjectName(name);
    button->setIcon(SymbolIcons::icon(symbolName));
    button->setAutoRaise(true);
    button->setToolTip(help);
    button->setAccessibleName(help);
    // The button is also the context object, so the connection ends with it. The action must hold
    // a callable, since invoking an empty std::function throws.
    QObject::connect(button, &QToolButton::clicked, button, [action = std::move(action)] { action(); });
    return button;
}

QFrame* orangeBanner(QWidget* parent, const QString& name, int spacing)
{
    auto* banner = new QFrame(parent);
    banner->setObjectName(name);
    // The #name selector limits the background and the rounded corners to this frame; a bare
    // QFrame rule would also reach the labels inside, as QLabel derives from QFrame. An alpha of
    // 31 out of 255 is about 12 %.
    banner->setStyleSheet(QStringLiteral("QFrame#%1 { background: rgba(255, 149, 0, 31); border-radius: 10px; }")
                              .arg(name));
    // The column is not returned; callers add their rows through the banner's layout().
    auto* column = new QVBoxLayout(banner);
    column->setContentsMargins(12, 12, 12, 12);
    column->setSpacing(spacing);
    return banner;
}

QWidget* bannerTitle(const QString& text, QWidget* parent, const QString& symbolName)
{
    auto* title = new QWidget(parent);
    auto* row = new QHBoxLayout(title);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    row->addWidget(symbol(symbolName, orange(), title));
    QLabel* label = plain(text, title, QStringLiteral("teamBannerTitle"));
    QFont font = label->font();
    font.setBold(true);
    label->setFont(font);
    QPalette colours = label->palette();
    colours.setColor(QPalette::WindowText, orange());
    label->setPalette(colours);
    label->setWordWrap(true);
    // The stretch hands the label all the width left beside the symbol, which is where a long
    // title wraps.
    row->addWidget(label, 1);
    return title;
}

QColor avatarColour(const QString& memberID)
{
    // There is no default case, so a compiler that checks enum switches can report a colour added
    // to AvatarColor and forgotten here. The return after the switch covers a value outside the
    // enumerators.
    switch (TeamFolderMembers::avatarColor(memberID)) {
    case TeamFolderMembers::AvatarColor::green: return QColor(52, 199, 89);
    case TeamFolderMembers::AvatarColor::blue: return QColor(0, 122, 255);
    case TeamFolderMembers::AvatarColor::purple: return QColor(175, 82, 222);
    case TeamFolderMembers::AvatarColor::orange: return QColor(255, 149, 0);
    case TeamFolderMembers::AvatarColor::pink: return QColor(255, 45, 85);
    case TeamFolderMembers::AvatarColor::teal: return QColor(48, 176, 199);
    case TeamFolderMembers::AvatarColor::indigo: return QColor(88, 86, 214);
    }
    return QColor(0, 122, 255);
}

QLabel* avatar(const TeamMember& member, QWidget* parent)
{
    QLabel* label = plain(TeamFolderMembers::avatarLetter(member.name), parent, QStringLiteral("teamAvatar"));
    label->setFixedSize(28, 28);
    label->setAlignment(Qt::AlignCenter);
    // A radius of 14 is half of the fixed 28, which turns the square into a disc. name() writes
    // the colour as #rrggbb, so the green above becomes #34c759. Changing the size means changing
    // the radius too.
    label->setStyleSheet(QStringLiteral("QLabel { background: %1; color: white; border-radius: 14px; font-weight: bold; }")
                             .arg(avatarColour(member.id).name()));
    return label;
}

QWidget* centredNotice(const QString& symbolName, const QColor& colour, const QString& title, const QString& text,
                       const QString& name, QWidget* parent)
{
    auto* view = new QWidget(parent);
    view->setObjectName(name);
    auto* column = new QVBoxLayout(view);
    column->setAlignment(Qt::AlignCenter);
    column->setSpacing(10);
    auto* sign = new QLabel(view);
    sign->setPixmap(SymbolIcons::tinted(symbolName, colour, 48).pixmap(48, 48));
    column->addWidget(sign, 0, Qt::AlignHCenter);
    QLabel* heading = headline(title, view);
    heading->setObjectName(QStringLiteral("teamNoticeTitle"));
    column->addWidget(heading, 0, Qt::AlignHCenter);
    QLabel* explanation = secondary(text, view, QStringLiteral("teamNoticeText"));
    explanation->setAlignment(Qt::AlignCenter);
    // A wrapped label placed by alignment gets only its hinted width and could become a narrow
    // column. The minimum is the text's width on one line plus 8, capped at 520: a text 300 wide
    // gets 308, while one 900 wide gets 520 and wraps.
    explanation->setMinimumWidth(std::min(520, explanation->fontMetrics().horizontalAdvance(text) + 8));
    column->addWidget(explanation, 0, Qt::AlignHCenter);
    return view;
}

void appendRuns(QTextCursor& cursor, const QList<TeamJournalTexts::TextRun>& runs, const QTextCharFormat& base)
{
    for (const TeamJournalTexts::TextRun& run : runs) {
        // Every run starts from a fresh copy of the base format and sets its weight either way, so
        // bold never carries over into the next run.
        QTextCharFormat format = base;
        format.setFontWeight(run.bold ? QFont::Bold : QFont::Normal);
        cursor.insertText(run.text, format);
    }
}

void fillJournal(QTextDocument& document, const TeamFolderState& state, const QPalette& palette)
{
    // The document is rewritten from the start on each call, so calling again with a newer state
    // does not pile up entries.
    document.clear();
    QTextCursor cursor(&document);
    QTextCharFormat base;
    base.setFontPointSize(9);
    QTextCharFormat dim = base;
    dim.setForeground(palette.color(QPalette::PlaceholderText));
    QTextCharFormat warning = base;
    warning.setForeground(orange());
    QTextBlockFormat spaced;
    spaced.setTopMargin(8);
    bool first = true;
    // Starts the next paragraph. An emptied QTextDocument already holds one block, so the first
    // call just uses it; inserting another would leave a blank line on top. Later calls insert a
    // block with 8 above it, or 0 when the line belongs to the one before.
    const auto block = [&](bool gap) {
        if (first) {
            first = false;
            return;
        }
        QTextBlockFormat format;
        format.setTopMargin(gap ? 8 : 0);
        cursor.insertBlock(format);
    };
    if (state.journal.isEmpty()) {
        block(true);
        cursor.insertText(QObject::tr("Aucune action pour l'instant."), dim);
    }
    // These warnings do not depend on the journal having entries: with an empty journal they
    // follow the "Aucune action" line.
    for (const QString& line : TeamJournalTexts::ignoredAfterDepartureLines(state.ignoredAfterDeparture, state.head)) {
        block(true);
        cursor.insertText(QStringLiteral("⚠ ") + line, warning);
    }
    // Each entry takes two blocks: the sentence, set apart from the previous entry, then its
    // dimmed caption directly underneath.
    for (const TeamJournalEntry& entry : TeamJournalTexts::shownJournal(state.journal)) {
        block(true);
        appendRuns(cursor, TeamJournalTexts::sentence(entry), base);
        block(false);
        cursor.insertText(TeamJournalTexts::caption(entry), dim);
    }
}

JournalText::JournalText(QWidget* parent) : QTextEdit(parent)
{
    setReadOnly(true);
    setFrameShape(QFrame::NoFrame);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setTextInteractionFlags(Qt::TextSelectableByMouse);
    // Leaves the viewport unpainted so that the background of the box behind the text shows
    // through.
    viewport()->setAutoFillBackground(false);
    // The journal column is 300 wide with 14 of padding: the text's width is known, so its
    // height follows from the document alone.
    setFixedWidth(textWidth);
    // QTextDocument has a margin of its own by default; at zero, the text uses the full 272 and
    // the measured height contains nothing but text.
    document()->setDocumentMargin(0);
    document()->setTextWidth(textWidth);
    // Height follows layout: a document 100.3 high gives 101 after rounding up, then 103 with the
    // 2 spare. sizeHint uses the same formula, and the two must stay equal. The connection is tied
    // to the current document's layout, so replacing the document would require connecting again.
    connect(document()->documentLayout(), &QAbstractTextDocumentLayout::documentSizeChanged, this,
            [this](const QSizeF& size) { setFixedHeight(int(std::ceil(size.height())) + 2); });
}

QSize JournalText::sizeHint() const
{
    return QSize(textWidth, int(std::ceil(document()->size().height())) + 2);
}

// QTextEdit lays its document out again to the viewport's width when resized, so the fixed text
// width is put back after the base class has run.
void JournalText::resizeEvent(QResizeEvent* event)
{
    QTextEdit::resizeEvent(event);
    document()->setTextWidth(textWidth);
}

} // namespace kol::TeamFolderWidgets
