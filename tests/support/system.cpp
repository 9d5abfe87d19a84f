/*
 * Both constructors record a failure as a reason instead of throwing, and each destructor undoes
 * only the steps its constructor completed.
 */
#include "support/system.h"

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace lt::test {

ScratchMount::ScratchMount(const std::string& type, const std::string& options) {
    std::string folder = "/tmp/lumitint-mount-XXXXXX";
    if (mkdtemp(folder.data()) == nullptr) {
        reason_ = "mkdtemp failed: " + std::string(std::strerror(errno));
        return;
    }
    path_ = folder;
    // mkdtemp creates the folder with mode 0700, which would shut other users out.
    chmod(path_.c_str(), 0755);
    if (mount(type.c_str(), path_.c_str(), type.c_str(), 0, options.c_str()) != 0) {
        reason_ = "cannot mount " + type + " (" + options + "): " + std::strerror(errno) +
                  " (needs root and the right to mount)";
        return;
    }
    mounted_ = true;
}

ScratchMount::~ScratchMount() {
    // An empty path means no folder was made; after a failed mount the folder still has to go.
    if (path_.empty()) return;
    // A lazy unmount detaches even while files are open, where a plain one would fail with EBUSY
    // and rmdir after it.
    if (mounted_) umount2(path_.c_str(), MNT_DETACH);
    rmdir(path_.c_str());
}

KernelSetting::KernelSetting(const std::string& name, const std::string& value)
    : path_("/proc/sys/" + name) {
    std::ifstream in(path_);
    if (!in) {
        reason_ = "cannot read " + path_;
        return;
    }
    std::getline(in, old_);
    std::ofstream out(path_);
    out << value << "\n";
    // Buffered text reaches the kernel only here, so a refused value shows in the check below.
    out.flush();
    if (!out) {
        reason_ = "cannot set " + path_ + " (needs root outside a restricted container)";
        return;
    }
    changed_ = true;
}

KernelSetting::~KernelSetting() {
    if (!changed_) return;
    std::ofstream out(path_);
    out << old_ << "\n";
}

}  // namespace lt::test
