/*
 * One mutex guards both the table and the log of names asked for, so a test can change the answers
 * while other threads look names up. A lookup logs its name first, then needs an exact match in
 * the table.
 */
#include "fakes/table_resolver.h"

#include <algorithm>

namespace tolvi::testkit {

TableResolver::TableResolver()
{
    m_table["localhost"] = {"127.0.0.1"};
}

void TableResolver::Set(const std::string& host, std::vector<std::string> addresses)
{
    std::lock_guard lock(m_mutex);
    m_table[host] = std::move(addresses);
}

void TableResolver::Remove(const std::string& host)
{
    std::lock_guard lock(m_mutex);
    m_table.erase(host);
}

std::vector<std::string> TableResolver::Lookups() const
{
    std::lock_guard lock(m_mutex);
    return m_lookups;
}

void TableResolver::ClearLookups()
{
    std::lock_guard lock(m_mutex);
    m_lookups.clear();
}

Result<std::vector<std::string>> TableResolver::LookupHost(const std::string& host, Clock::time_point)
{
    std::lock_guard lock(m_mutex);
    m_lookups.push_back(host);
    auto it = m_table.find(host);
    // A host set with an empty list fails as an unknown one does; either way its name is already
    // in the log.
    if (it == m_table.end() || it->second.empty()) {
        return Error("lookup " + host + ": no such host", ErrorKind::Resolve);
    }
    return it->second;
}

std::shared_ptr<TableResolver> InstallTableResolver()
{
    auto resolver = std::make_shared<TableResolver>();
    SetSystemResolver(resolver);
    return resolver;
}

} // namespace tolvi::testkit
