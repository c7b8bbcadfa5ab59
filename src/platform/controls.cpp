// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Quillmere developers

#include "platform/controls.h"

#include "platform/facility.h"

namespace platform {

// --- NameEdit ---------------------------------------------------------------------

// Sees every new text of the box and compares it with the one before: what
// differs is what was just inserted, and only that is fitted.
class NameEdit::Fitter : public QValidator
{
public:
    explicit Fitter(NameEdit *box) : QValidator(box), m_box(box)
    {
        connect(box, &QLineEdit::textChanged, this, [this](const QString &text) { m_last = text; });
    }

    State validate(QString &input, int &pos) const override
    {
        const QString &before = m_last;
        qsizetype prefix = 0;
        const qsizetype shorter = qMin(before.size(), input.size());
        while (prefix < shorter && before.at(prefix) == input.at(prefix))
            ++prefix;
        qsizetype suffix = 0;
        while (suffix < shorter - prefix
               && before.at(before.size() - 1 - suffix) == input.at(input.size() - 1 - suffix))
            ++suffix;
        const QString inserted = input.mid(prefix, input.size() - prefix - suffix);
        if (inserted.isEmpty())
            return Acceptable;
        const QString kept = input.left(prefix) + input.right(suffix);
        const QString fitted = FitInsertion(inserted, Cp936Bytes(kept, 0), ByteLimit(m_box), 0);
        if (fitted != inserted) {
            input = input.left(prefix) + fitted + input.right(suffix);
            pos = int(prefix + fitted.size());
        }
        return Acceptable;
    }

private:
    NameEdit *m_box;
    QString m_last;
};

NameEdit::NameEdit(QWidget *parent) : QLineEdit(parent)
{
    setValidator(new Fitter(this));
}

void NameEdit::inputMethodEvent(QInputMethodEvent *event)
{
    m_preedit.track(*event);
    QLineEdit::inputMethodEvent(event);
}

// --- DatePicker -------------------------------------------------------------------

DatePicker::DatePicker(QWidget *parent) : QDateEdit(parent)
{
}

bool DatePicker::focusNextPrevChild(bool next)
{
    return QWidget::focusNextPrevChild(next);
}

}   // namespace platform
