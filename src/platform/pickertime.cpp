// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Quillmere developers

#include "platform/pickertime.h"

#include "core/calendar.h"

#include <cmath>

namespace platform {

QDate PickerTime::set(double value)
{
    const double clamped = core::ClampDate(value);
    const double day = core::DatePart(clamped);
    // Within half a second of midnight the value counts as the next day; it
    // then reads back as that midnight, or its date part would move on again.
    m_timeFraction = day == std::trunc(clamped) ? std::fabs(clamped - std::trunc(clamped)) : 0.0;
    m_shownDate = core::ToLocalDateTime(day).date();
    return m_shownDate;
}

double PickerTime::value(QDate shown) const
{
    const double day = core::FromLocalDateTime(QDateTime(shown, QTime(0, 0)));
    return day >= 0 ? day + m_timeFraction : day - m_timeFraction;
}

bool PickerTime::moveTo(QDate date)
{
    if (date == m_shownDate)
        return false;
    m_shownDate = date;
    return true;
}

}   // namespace platform
