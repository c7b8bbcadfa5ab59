// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Quillmere developers
#pragma once

// Date-time values: days since 1899-12-30 00:00 as a double. For negative
// values the day is the integer part toward zero and the fraction counts
// forward from that day's midnight (-1.25 is 1899-12-29 06:00).

#include <QDate>
#include <QDateTime>

namespace core {

// The supported range, in days from 1899-12-30: 0100-01-01 to 9999-12-31. A
// date-time is read back clamped into it.
constexpr double kFirstDay = -657434.0;
constexpr double kLastDay = 2958465.0;

// The day that value 0 stands for.
QDate Epoch();

double ClampDate(double value);
// Clamped, brought to the nearest whole second, reduced to midnight of its day.
double DatePart(double value);
// Clamped first, then whole days added; the result is not clamped.
double AddDays(double value, int days);
// The day a value falls on, as two dates are compared: its date part, clamped.
double DayOf(double value);

// The calendar date a value falls on (the day of its integer part), clamped
// first: day arithmetic alone, with no time zone asked, so it is cheap for
// thousands of values and the same on every computer.
QDate DateOf(double value);

QDateTime ToLocalDateTime(double value);
double FromLocalDateTime(const QDateTime &dateTime);

}   // namespace core
