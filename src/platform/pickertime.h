// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Quillmere developers
#pragma once

// The program writes and reads a date picker as a date-time value, but the
// picker shows and edits the day only. The time of day of the value written
// last is kept here beside the day shown, so a read gives the day picked with
// the time it held.

#include <QDate>

namespace platform {

class PickerTime
{
public:
    // Keeps the time of day of `value` (clamped first); returns the day to show.
    QDate set(double value);
    // The value for `shown`, the day the picker shows now, at the time kept.
    double value(QDate shown) const;
    // False for the day already shown: Qt also reports a date it merely read
    // again (Enter in the box). Otherwise `date` is the day shown from now on.
    bool moveTo(QDate date);

private:
    QDate m_shownDate;
    double m_timeFraction = 0.0;
};

}   // namespace platform
