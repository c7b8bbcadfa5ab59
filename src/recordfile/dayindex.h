// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Quillmere developers
#pragma once

// Every record's day, for FindDay: the records by day, found by a binary
// search instead of a scan that reads the whole file (twelve bytes a
// record). Memory only; internal to the store.

#include "recordfile/format.h"
#include "recordfile/recordstore.h"

#include <cmath>
#include <cstdint>
#include <vector>

namespace store {

class DayIndex
{
public:
    // Whether it is built, for field `f` reckoned by `dayOf`.
    bool covers(const format::Field &f, DayOf dayOf) const
    {
        return m_built && m_field == &f && m_dayOf == dayOf;
    }

    // Builds it for `count` records; `record(k)` gives the bytes of record k
    // or nullptr when they cannot be read, which leaves it unbuilt (false).
    template<typename RecordAt>
    bool build(const format::Field &f, DayOf dayOf, std::int32_t count, RecordAt &&record)
    {
        reset();
        m_field = &f;
        m_dayOf = dayOf;
        m_days.reserve(size_t(count));
        m_order.reserve(size_t(count));
        for (std::int32_t k = 1; k <= count; ++k) {
            const char *rec = record(k);
            if (!rec) {
                reset();
                return false;
            }
            const double day = dayOf(format::Decode(f, rec).dateTime);
            m_days.push_back(day);
            if (!std::isnan(day))   // equal to no day, not even itself
                m_order.push_back(k);
        }
        sortOrder();
        m_built = true;
        return true;
    }

    // The first record from `from` on that falls on `day`; 0 when none.
    std::int32_t find(double day, std::int32_t from) const;

    // Record `number`, as this process wrote it: an append (one past the
    // last it knows) or a modify. Anything else unbuilds it.
    void wrote(std::int32_t number, const char *rec);
    void reset();

    // Built for exactly `count` records, in order by day then number: for
    // the table's state check (linear in the records).
    bool coversExactly(std::int32_t count) const;

private:
    void sortOrder();

    bool m_built = false;
    const format::Field *m_field = nullptr;
    DayOf m_dayOf = nullptr;
    std::vector<double> m_days;          // the day of record k, at k - 1
    std::vector<std::int32_t> m_order;   // record numbers by day, then by number; no NaN day
};

}   // namespace store
