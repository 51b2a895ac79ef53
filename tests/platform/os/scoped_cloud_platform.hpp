#pragma once
// Installs an in-memory cloud record service for the cloud record bridge while the object lives,
// with the bridge's lines kept here instead of written to standard output and short time limits;
// restores the stand-in, the writer and the limits afterwards. The service stamps its records with
// the process clock (common::now), so a test's fixed clock rules both sides.

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/time.hpp"
#include "platform/os/cloud_bridge/cloud_platform.hpp"
#include "platform/os/cloud_bridge/in_memory_cloud_platform.hpp"

namespace lanternix::testing {

class ScopedCloudPlatform {
public:
    ScopedCloudPlatform() {
        platform::os::cloud::install_platform(service);
        platform::os::cloud::set_line_writer([lines = lines_](std::string_view line) { lines->add(line); });
        platform::os::cloud::set_time_limits({std::chrono::milliseconds(100), std::chrono::milliseconds(100)});
    }
    ~ScopedCloudPlatform() {
        service->release_held();
        platform::os::cloud::install_platform(nullptr);
        platform::os::cloud::set_line_writer({});
        platform::os::cloud::set_time_limits({});
    }
    ScopedCloudPlatform(const ScopedCloudPlatform&) = delete;
    ScopedCloudPlatform& operator=(const ScopedCloudPlatform&) = delete;

    std::vector<std::string> lines() const { return lines_->all(); }

    std::shared_ptr<platform::os::cloud::InMemoryCloudPlatform> service =
        std::make_shared<platform::os::cloud::InMemoryCloudPlatform>([] {
            return platform::os::cloud::CloudDate{
                std::chrono::duration<double>(common::now().time_since_epoch()).count()};
        });

private:
    struct Lines {
        std::mutex mutex;
        std::vector<std::string> items;
        void add(std::string_view line) {
            std::lock_guard lock(mutex);
            items.emplace_back(line);
        }
        std::vector<std::string> all() {
            std::lock_guard lock(mutex);
            return items;
        }
    };
    std::shared_ptr<Lines> lines_ = std::make_shared<Lines>();
};

}  // namespace lanternix::testing
