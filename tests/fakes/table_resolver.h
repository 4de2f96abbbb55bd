#pragma once

// A stand-in for the system resolver that answers from a table and never leaves the machine:
// tests install it so that no lookup of theirs can reach the configured name server.
//
//   auto resolver = testkit::InstallTableResolver();       // knows "localhost" -> 127.0.0.1
//   resolver->Set("service.test", {"127.0.0.1"});

#include "core/http/resolve.h"

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace tolvi::testkit {

class TableResolver final : public SystemResolver {
public:
    TableResolver();

    void Set(const std::string& host, std::vector<std::string> addresses);
    void Remove(const std::string& host);
    // Host names asked for so far, in order.
    std::vector<std::string> Lookups() const;
    void ClearLookups();

    Result<std::vector<std::string>> LookupHost(const std::string& host, Clock::time_point deadline) override;

private:
    mutable std::mutex m_mutex;
    std::map<std::string, std::vector<std::string>> m_table;
    std::vector<std::string> m_lookups;
};

// Makes a TableResolver the system resolver of this process and returns it.
std::shared_ptr<TableResolver> InstallTableResolver();

} // namespace tolvi::testkit
