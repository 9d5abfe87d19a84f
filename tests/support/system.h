// File systems and kernel settings of a test's own, for tests that need root: a scratch mount
// and a /proc/sys value set for the length of a test. Both say why when they cannot be had, so
// that the test can skip with that reason.
#pragma once

#include <string>

namespace lt::test {

// A file system of the given type ("tmpfs", "ramfs") mounted with options on a fresh folder
// under /tmp, which every user may enter; unmounted and removed with everything in it.
class ScratchMount {
  public:
    ScratchMount(const std::string& type, const std::string& options);
    ~ScratchMount();
    ScratchMount(const ScratchMount&) = delete;
    ScratchMount& operator=(const ScratchMount&) = delete;
    bool ok() const { return reason_.empty(); }
    const std::string& reason() const { return reason_; }
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

  private:
    std::string path_;
    std::string reason_;
    bool mounted_ = false;
};

// Writes value into a file under /proc/sys (such as "fs/protected_symlinks") and puts the old
// value back when it goes.
class KernelSetting {
  public:
    KernelSetting(const std::string& name, const std::string& value);
    ~KernelSetting();
    KernelSetting(const KernelSetting&) = delete;
    KernelSetting& operator=(const KernelSetting&) = delete;
    bool ok() const { return reason_.empty(); }
    const std::string& reason() const { return reason_; }

  private:
    std::string path_;
    std::string old_;
    std::string reason_;
    bool changed_ = false;
};

}  // namespace lt::test
