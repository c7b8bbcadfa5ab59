// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Quillmere developers

#include "platform/conflictwindow.h"

#include "core/facts.h"
#include "platform/facilitystate.h"
#include "platform/noteedit.h"
#include "platform/style.h"

#include <QButtonGroup>
#include <QDialog>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <QVBoxLayout>

#include <optional>

namespace platform {

namespace {

// The most bytes one day's note can hold. A note longer than this, made by keeping both texts,
// must be cut down before it is stored.
constexpr int kNoteBytes = core::kNoteWidth;
// How often an open window looks whether its questions were answered on
// another computer: well within the moment a user takes to read them.
constexpr int kSettledLookMs = 500;

// Stored per question in m_chosen, and bound to each radio button's click.
enum Option { kMine, kTheirs, kBoth };

// Shows one question at a time. A choice and any edited text are kept per question, in vectors
// parallel to the questions, and are written into the caller's questions only by confirm.
class ConflictWindow : public QDialog
{
public:
    // One slot per question in both vectors, empty until answered. The questions are held by
    // reference, so the caller's vector must outlive the window.
    ConflictWindow(std::vector<ConflictQuestion> &questions, QWidget *owner)
        : QDialog(owner), m_questions(questions), m_chosen(questions.size()), m_edits(questions.size())
    {
        setObjectName(QStringLiteral("窗口_合并冲突"));
        setWindowTitle(QString::fromUtf16(u"两台电脑上的改动不同"));
        setAccessibleName(windowTitle());

        auto *intro = new QLabel(QString::fromUtf16(
                                     u"下面这些在两台电脑上改得不一样。请逐项选定要保留的内容，"
                                     u"按“确定”后才会保存；关闭窗口则一切照旧，下次再问。"),
                                 this);
        intro->setObjectName(QStringLiteral("标签_说明"));
        intro->setWordWrap(true);

        m_list = new QListWidget(this);
        m_list->setObjectName(QStringLiteral("列表_冲突"));
        m_list->setAccessibleName(QString::fromUtf16(u"改得不一样的项目"));
        // Rows are added in the questions' order, so a list row is also the index into
        // m_questions, m_chosen and m_edits.
        for (const ConflictQuestion &q : m_questions)
            m_list->addItem(FromCp936(q.what));

        m_mineOrigin = new QLabel(this);
        m_theirsOrigin = new QLabel(this);
        m_mineOrigin->setObjectName(QStringLiteral("标签_这台电脑"));
        m_theirsOrigin->setObjectName(QStringLiteral("标签_另一台电脑"));
        m_mineOrigin->setWordWrap(true);
        m_theirsOrigin->setWordWrap(true);
        m_mine = readOnlyBox(QStringLiteral("文本_这台电脑"), QString::fromUtf16(u"这台电脑上的内容"));
        m_theirs = readOnlyBox(QStringLiteral("文本_另一台电脑"), QString::fromUtf16(u"另一台电脑上的内容"));
        m_mineOrigin->setBuddy(m_mine);
        m_theirsOrigin->setBuddy(m_theirs);

        m_useMine = radio(QStringLiteral("单选框_这台电脑"), QString::fromUtf16(u"保留这台电脑的(&M)"),
                          kMine);
        m_useTheirs = radio(QStringLiteral("单选框_另一台电脑"), QString::fromUtf16(u"保留另一台电脑的(&O)"),
                            kTheirs);
        m_useBoth = radio(QStringLiteral("单选框_两者"), QString::fromUtf16(u"两者都保留(&B)"), kBoth);

        // Shown only while a note's joined text is over the limit, which fills in %1.
        m_editLabel = new QLabel(
            QString::fromUtf16(u"两段合起来超过了一天能存的 %1 字节，请删短后再确定(&E)：").arg(kNoteBytes),
            this);
        m_editLabel->setObjectName(QStringLiteral("标签_合并"));
        m_editLabel->setWordWrap(true);
        m_edit = new NoteEdit(this);
        m_edit->setObjectName(QStringLiteral("编辑框_合并"));
        m_edit->setAccessibleName(QString::fromUtf16(u"合在一起的事务"));
        // Tab goes on to "确定", as it leaves the notes box: a tab in a note
        // is typed nowhere else either.
        m_edit->setTabChangesFocus(true);
        m_editLabel->setBuddy(m_edit);
        m_count = new QLabel(this);
        m_count->setObjectName(QStringLiteral("标签_字节"));

        auto *buttons = new QDialogButtonBox(this);
        m_ok = buttons->addButton(QString::fromUtf16(u"确定"), QDialogButtonBox::AcceptRole);
        m_ok->setObjectName(QStringLiteral("按钮_确定"));
        QPushButton *cancel = buttons->addButton(QString::fromUtf16(u"取消"), QDialogButtonBox::RejectRole);
        cancel->setObjectName(QStringLiteral("按钮_取消"));
        // Enter in the edit box is a line break, never a confirmation.
        m_ok->setAutoDefault(false);
        cancel->setAutoDefault(false);
        // Accepted goes to confirm rather than accept, so the window closes only once every
        // question is answered.
        connect(buttons, &QDialogButtonBox::accepted, this, &ConflictWindow::confirm);
        connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

        auto *sides = new QGridLayout;
        sides->addWidget(m_mineOrigin, 0, 0);
        sides->addWidget(m_theirsOrigin, 0, 1);
        sides->addWidget(m_mine, 1, 0);
        sides->addWidget(m_theirs, 1, 1);
        auto *choice = new QHBoxLayout;
        choice->addWidget(m_useMine);
        choice->addWidget(m_useTheirs);
        choice->addWidget(m_useBoth);
        choice->addStretch();
        auto *layout = new QVBoxLayout(this);
        layout->addWidget(intro);
        layout->addWidget(m_list, 1);
        layout->addLayout(sides, 3);
        layout->addLayout(choice);
        layout->addWidget(m_editLabel);
        layout->addWidget(m_edit, 2);
        layout->addWidget(m_count);
        layout->addWidget(buttons);

        connect(m_list, &QListWidget::currentRowChanged, this, &ConflictWindow::showQuestion);
        // Only children made by this point are filtered; a widget added later would not get the
        // Alt letters or Ctrl+Enter.
        for (QWidget *child : findChildren<QWidget *>())
            child->installEventFilter(this);
        connect(m_edit, &NoteEdit::userTextChanged, this, &ConflictWindow::editChanged);
        // The read-only boxes come last, after the buttons.
        setTabOrder(m_list, m_useMine);
        setTabOrder(m_useMine, m_useTheirs);
        setTabOrder(m_useTheirs, m_useBoth);
        setTabOrder(m_useBoth, m_edit);
        setTabOrder(m_edit, m_ok);
        setTabOrder(m_ok, cancel);
        setTabOrder(cancel, m_mine);
        setTabOrder(m_mine, m_theirs);

        resize(720, 560);
        // The currentRowChanged connection is already made, so this calls showQuestion(0) and
        // fills the sides. AskConflicts never opens the window without a question.
        m_list->setCurrentRow(0);
        m_list->setFocus();
        // Nothing is chosen yet, so "确定" starts out disabled.
        updateOk();
    }

protected:
    // The choices' letters with Alt, and Ctrl+Enter for "确定", from
    // wherever the focus is: the list and the text boxes would take the
    // letters for themselves, and Enter alone is a line break in the edit box.
    // They are taken before Qt's shortcuts see them: the letters are the
    // choices' mnemonics too, and a mnemonic clicks its button only after a
    // tenth of a second, so a Ctrl+Enter typed straight after found nothing
    // chosen and did nothing.
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() != QEvent::KeyPress && event->type() != QEvent::ShortcutOverride)
            return QDialog::eventFilter(watched, event);
        const auto *key = static_cast<QKeyEvent *>(event);
        // The keypad flag is dropped, so Ctrl with the keypad's Enter confirms like Ctrl+Return.
        const Qt::KeyboardModifiers modifiers = key->modifiers() & ~Qt::KeypadModifier;
        const bool confirming = modifiers == Qt::ControlModifier
            && (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter);
        QRadioButton *button = modifiers != Qt::AltModifier ? nullptr
            : key->key() == Qt::Key_M                       ? m_useMine
            : key->key() == Qt::Key_O                       ? m_useTheirs
            : key->key() == Qt::Key_B                       ? m_useBoth
                                                            : nullptr;
        // Alt+E counts only while the edit box is visible; otherwise the key goes on as usual.
        const bool editing = modifiers == Qt::AltModifier && key->key() == Qt::Key_E && m_edit->isVisible();
        if (!confirming && !button && !editing)
            return QDialog::eventFilter(watched, event);
        if (event->type() == QEvent::ShortcutOverride) {
            event->accept();   // delivered as a key press, below
            return true;
        }
        if (confirming) {
            // confirm checks completeness itself, so Ctrl+Enter with questions left open does
            // nothing.
            confirm();
        } else if (editing) {
            m_edit->setFocus(Qt::ShortcutFocusReason);
        } else {
            button->setFocus(Qt::ShortcutFocusReason);
            // click() emits clicked, so choose runs just as for a mouse click.
            button->click();
        }
        return true;
    }

private:
    // A read-only box. Tab leaves it instead of being typed into it.
    QPlainTextEdit *readOnlyBox(const QString &name, const QString &accessible)
    {
        auto *box = new QPlainTextEdit(this);
        box->setObjectName(name);
        box->setAccessibleName(accessible);
        box->setReadOnly(true);
        box->setTabChangesFocus(true);
        return box;
    }

    QRadioButton *radio(const QString &name, const QString &text, int option)
    {
        auto *button = new QRadioButton(text, this);
        button->setObjectName(name);
        connect(button, &QRadioButton::clicked, this, [this, option] { choose(option); });
        return button;
    }

    const ConflictQuestion &current() const { return m_questions[std::size_t(m_row)]; }

    // Only a note, never a task, and only when its joined text is longer than kNoteBytes: a joined
    // text one byte over the limit needs an edit.
    bool bothNeedsEdit() const { return !current().isTask && current().joined.size() > kNoteBytes; }

    void showQuestion(int row)
    {
        // -1 comes when the list has no current row. The previous question stays in m_row.
        if (row < 0)
            return;
        m_row = row;
        const ConflictQuestion &q = current();
        m_mineOrigin->setText(FromCp936(q.mineOrigin) + u'：');
        m_theirsOrigin->setText(FromCp936(q.theirsOrigin) + u'：');
        m_mine->setPlainText(FromCp936(q.mine));
        m_theirs->setPlainText(FromCp936(q.theirs));
        m_useBoth->setText(q.isTask ? QString::fromUtf16(u"两个都留作任务(&B)")
                                    : QString::fromUtf16(u"两者都保留(&B)"));
        // An unanswered question shows no button checked.
        const std::optional<int> chosen = m_chosen[std::size_t(row)];
        // An exclusive group cannot be emptied by setChecked(false) alone.
        for (QRadioButton *b : {m_useMine, m_useTheirs, m_useBoth}) {
            b->setAutoExclusive(false);
            b->setChecked(false);
            b->setAutoExclusive(true);
        }
        if (chosen == kMine)
            m_useMine->setChecked(true);
        else if (chosen == kTheirs)
            m_useTheirs->setChecked(true);
        else if (chosen == kBoth)
            m_useBoth->setChecked(true);
        // Runs after m_row is set, since showEdit works on the current question.
        showEdit();
    }

    void choose(int option)
    {
        m_chosen[std::size_t(m_row)] = option;
        // The edit is seeded from the joined text only the first time. Going to "mine" and back to
        // "both" keeps what the user already typed.
        if (option == kBoth && bothNeedsEdit() && !m_edits[std::size_t(m_row)])
            m_edits[std::size_t(m_row)] = current().joined;
        showEdit();
        updateOk();
    }

    void showEdit()
    {
        const bool editing = m_chosen[std::size_t(m_row)] == kBoth && bothNeedsEdit();
        m_editLabel->setVisible(editing);
        m_edit->setVisible(editing);
        m_count->setVisible(editing);
        if (editing) {
            // Shows the stored bytes of this question, so switching questions swaps the edit box's
            // contents.
            m_edit->setNoteBytes(*m_edits[std::size_t(m_row)]);
            showCount();
        }
    }

    void editChanged()
    {
        // Every change is kept for the current question at once; nothing waits for confirm.
        m_edits[std::size_t(m_row)] = m_edit->noteBytes();
        showCount();
        updateOk();
    }

    void showCount()
    {
        m_count->setText(QString::fromUtf16(u"%1 / %2 字节").arg(m_edit->noteByteCount()).arg(kNoteBytes));
    }

    // Every question answered, and every text to be stored fits its day.
    bool complete() const
    {
        for (std::size_t i = 0; i < m_questions.size(); ++i) {
            if (!m_chosen[i])
                return false;
            // A "both" answer on an oversized note passes only with an edit of at most kNoteBytes.
            // With no edit, or an edit still one byte over, the window cannot be confirmed.
            if (*m_chosen[i] == kBoth && !m_questions[i].isTask && m_questions[i].joined.size() > kNoteBytes
                && (!m_edits[i] || m_edits[i]->size() > kNoteBytes))
                return false;
        }
        return true;
    }

    void updateOk() { m_ok->setEnabled(complete()); }

    void confirm()
    {
        if (!complete())
            return;
        for (std::size_t i = 0; i < m_questions.size(); ++i) {
            ConflictQuestion &q = m_questions[i];
            switch (*m_chosen[i]) {
            case kMine:
                q.answer = ConflictQuestion::Answer::Mine;
                break;
            case kTheirs:
                q.answer = ConflictQuestion::Answer::Theirs;
                break;
            default:
                // The same test as bothNeedsEdit, applied to question i. Tasks and notes that fit
                // are answered Both, with no edited text.
                if (!q.isTask && q.joined.size() > kNoteBytes) {
                    q.answer = ConflictQuestion::Answer::Edited;
                    // complete() has already made sure this edit exists and fits.
                    q.edited = *m_edits[i];
                } else {
                    q.answer = ConflictQuestion::Answer::Both;
                }
            }
        }
        accept();
    }

    // Written only in confirm, so closing or cancelling leaves every question as it was.
    std::vector<ConflictQuestion> &m_questions;
    std::vector<std::optional<int>> m_chosen;
    std::vector<std::optional<QByteArray>> m_edits;
    // The index of the question on show, in the list and in all three vectors.
    int m_row = 0;
    QListWidget *m_list = nullptr;
    QLabel *m_mineOrigin = nullptr;
    QLabel *m_theirsOrigin = nullptr;
    QPlainTextEdit *m_mine = nullptr;
    QPlainTextEdit *m_theirs = nullptr;
    QRadioButton *m_useMine = nullptr;
    QRadioButton *m_useTheirs = nullptr;
    QRadioButton *m_useBoth = nullptr;
    QLabel *m_editLabel = nullptr;
    NoteEdit *m_edit = nullptr;
    QLabel *m_count = nullptr;
    QPushButton *m_ok = nullptr;
};

}   // namespace

bool AskConflicts(std::vector<ConflictQuestion> &questions)
{
    // The same window, without looking for answers given on another computer.
    return AskConflicts(questions, {});
}

bool AskConflicts(std::vector<ConflictQuestion> &questions, const std::function<bool()> &settledElsewhere)
{
    // With no questions there is nothing to ask, and the result is true without a window.
    if (questions.empty())
        return true;
    QWidget *main = internal::State().windows[internal::Slot(Window::Main)].widget;
    // Owned by the main window, from the facility's window slots.
    ConflictWindow window(questions, main);
    FitWindowToDesktop(&window, main);
    // The folder's notices wait while a window waits for the user: the
    // question is looked at again on a timer of its own.
    QTimer look;
    if (settledElsewhere) {
        // Captures the locals by reference; they outlive exec. reject makes the call return false,
        // as a cancel does.
        QObject::connect(&look, &QTimer::timeout, &window, [&] {
            if (window.isVisible() && settledElsewhere())
                window.reject();
        });
        look.start(kSettledLookMs);
    }
    // True only when confirm accepted, which requires every question answered.
    return window.exec() == QDialog::Accepted;
}

}   // namespace platform
