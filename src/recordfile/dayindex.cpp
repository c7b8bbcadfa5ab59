// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Quillmere developers

#include "recordfile/dayindex.h"

#include <algorithm>
#include <utility>

namespace store {

namespace {

// Days compare as numbers, then records by number.
struct ByDay {
    const std::vector<double> &days;
    bool operator()(std::int32_t record, std::pair<double, std::int32_t> key) const
    {
        const double d = days[size_t(record - 1)];
        return d < key.first || (d == key.first && record < key.second);
    }
};

}   // namespace

void DayIndex::sortOrder()
{
    // Notes are mostly added a day after the day before: usually sorted already.
    const auto earlier = [this](std::int32_t a, std::int32_t b) {
        return m_days[size_t(a - 1)] < m_days[size_t(b - 1)];
    };
    if (!std::is_sorted(m_order.begin(), m_order.end(), earlier))
        std::stable_sort(m_order.begin(), m_order.end(), earlier);
}

std::int32_t DayIndex::find(double day, std::int32_t from) const
{
    if (!m_built || std::isnan(day))
        return 0;
    const auto at = std::lower_bound(m_order.begin(), m_order.end(), std::pair(day, from), ByDay{m_days});
    return at != m_order.end() && m_days[size_t(*at - 1)] == day ? *at : 0;
}

void DayIndex::wrote(std::int32_t number, const char *rec)
{
    if (!m_built)
        return;
    const double day = m_dayOf(format::Decode(*m_field, rec).dateTime);
    const auto n = static_cast<std::int32_t>(m_days.size());
    if (number == n + 1) {
        m_days.push_back(day);
    } else if (number >= 1 && number <= n) {
        double &was = m_days[size_t(number - 1)];
        if (was == day || (std::isnan(was) && std::isnan(day)))
            return;
        if (!std::isnan(was)) {
            const auto at = std::lower_bound(m_order.begin(), m_order.end(), std::pair(was, number),
                                             ByDay{m_days});
            m_order.erase(at);
        }
        was = day;
    } else {
        reset();   // not a record it knows: read again when next asked
        return;
    }
    if (!std::isnan(day)) {
        const auto at = std::lower_bound(m_order.begin(), m_order.end(), std::pair(day, number),
                                         ByDay{m_days});
        m_order.insert(at, number);
    }
}

void DayIndex::reset()
{
    m_built = false;
    m_field = nullptr;
    m_dayOf = nullptr;
    // Its memory goes with it: a purge or a reload may come long before the next look-up.
    std::vector<double>().swap(m_days);
    std::vector<std::int32_t>().swap(m_order);
}

bool DayIndex::coversExactly(std::int32_t count) const
{
    if (!m_built)
        return m_days.empty() && m_order.empty();
    if (m_days.size() != size_t(count))
        return false;
    size_t dated = 0;
    for (const double d : m_days)
        dated += std::isnan(d) ? 0 : 1;
    if (m_order.size() != dated)
        return false;
    for (size_t i = 0; i < m_order.size(); ++i) {
        const std::int32_t k = m_order[i];
        if (k < 1 || k > count || std::isnan(m_days[size_t(k - 1)]))
            return false;
        if (i > 0 && !ByDay{m_days}(m_order[i - 1], {m_days[size_t(k - 1)], k}))
            return false;
    }
    return true;
}

}   // namespace store
