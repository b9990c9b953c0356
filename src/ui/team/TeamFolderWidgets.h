#pragma once
// The small pieces the shared folder page and its sheets are drawn with: plain-text labels (names
// come from other members' files and are never read as markup), the orange banners, a member's
// avatar, and the journal drawn as one document of plain and bold runs.

#include "team/TeamFolderState.h"
#include "team/TeamJournalTexts.h"

#include <QColor>
#include <QIcon>
#include <QTextEdit>
#include <functional>

class QFrame;
class QLabel;
class QPalette;
class QPushButton;
class QTextDocument;
class QToolButton;

namespace kol::TeamFolderWidgets {

QColor orange();
QLabel* plain(const QString& text, QWidget* parent, const QString& name = {});
// In the placeholder colour.
QLabel* secondary(const QString& text, QWidget* parent, const QString& name = {});
// Smaller, wrapped; `dim` draws it in the placeholder colour.
QLabel* caption(const QString& text, QWidget* parent, bool dim = false);
QLabel* headline(const QString& text, QWidget* parent);
// A sheet's title: bold, a third larger than the text.
QLabel* sheetTitle(const QString& text, QWidget* parent, const QString& name);
// A sheet's red line, wrapped, named "teamSheetError".
QLabel* errorLine(const QString& text, QWidget* parent);
// A headline followed by its help button (a TeamHelpBubble), 6 apart.
QWidget* sectionTitle(const QString& text, QWidget* help, QWidget* parent);
QLabel* symbol(const QString& name, const QColor& colour, QWidget* parent);
// An icon drawn as it is, 16 × 16.
QLabel* symbol(const QIcon& icon, QWidget* parent);
// A push button with its text: room on both sides of the text, which a compact style's button
// otherwise draws against its edge.
QPushButton* textButton(const QString& text, QWidget* parent);
QToolButton* iconButton(const QString& symbolName, const QString& help, QWidget* parent, const QString& name,
                        std::function<void()> action);
// A frame on orange at 12 % with rounded corners and a column layout, `spacing` apart.
QFrame* orangeBanner(QWidget* parent, const QString& name, int spacing);
// Bold orange title with its warning sign.
QWidget* bannerTitle(const QString& text, QWidget* parent,
                     const QString& symbolName = QStringLiteral("exclamationmark.triangle.fill"));
// The first letter of the name, white on the id's colour, 28 × 28.
QLabel* avatar(const TeamMember& member, QWidget* parent);
QColor avatarColour(const QString& memberID);
// A centred symbol, headline and explanation filling the page.
QWidget* centredNotice(const QString& symbolName, const QColor& colour, const QString& title, const QString& text,
                       const QString& name, QWidget* parent);

// The runs of a sentence appended to the document at the cursor, bold ones with a bold format.
void appendRuns(QTextCursor& cursor, const QList<TeamJournalTexts::TextRun>& runs, const QTextCharFormat& base);
// The journal box's text: "Aucune action pour l'instant." when empty, the ignored-entry lines, then
// the newest entries, each a sentence and its caption.
void fillJournal(QTextDocument& document, const TeamFolderState& state, const QPalette& palette);

// A read-only text as tall as its content, without its own scrolling.
class JournalText : public QTextEdit {
    Q_OBJECT
public:
    static constexpr int textWidth = 272;
    explicit JournalText(QWidget* parent = nullptr);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void resizeEvent(QResizeEvent* event) override;
};

} // namespace kol::TeamFolderWidgets
