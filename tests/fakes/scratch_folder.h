#pragma once

// A folder of one test under the system temp folder, removed with the object, so also when an
// assertion ends the test early; the working folder is given back first when the test entered it.
//
//   testkit::ScratchFolder dir("tolvi-grab-file");
//   ASSERT_FALSE(dir.Path().empty());

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace tolvi::testkit {

class ScratchFolder {
public:
    // Makes "<temp folder>/<prefix>-XXXXXX" (mode 0700); Path() is empty when that failed.
    explicit ScratchFolder(const std::string& prefix)
    {
        std::error_code ec;
        std::string pattern = (std::filesystem::temp_directory_path(ec) / (prefix + "-XXXXXX")).string();
        if (!ec && ::mkdtemp(pattern.data()) != nullptr) {
            m_path = pattern;
        }
    }
    ~ScratchFolder()
    {
        std::error_code ec;
        if (!m_before.empty()) {
            std::filesystem::current_path(m_before, ec);
        }
        if (!m_path.empty()) {
            std::filesystem::remove_all(m_path, ec);
        }
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    const std::filesystem::path& Path() const { return m_path; }

    // Makes the folder the working folder until the object goes.
    void Enter()
    {
        std::error_code ec;
        if (m_before.empty()) {
            m_before = std::filesystem::current_path(ec);
        }
        std::filesystem::current_path(m_path, ec);
    }

private:
    std::filesystem::path m_path;
    std::filesystem::path m_before;
};

} // namespace tolvi::testkit
