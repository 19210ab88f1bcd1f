#pragma once

#include <sys/mount.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

// A disk of its own, `kilobytes` large, mounted on a new folder for as long as it lives: a
// full disk without filling the machine's. Needs the right to mount (root); Ready() says
// whether it could be made.
class SmallDisk {
  public:
    explicit SmallDisk(int kilobytes) {
        char folder[] = "/tmp/keyupgrade-disk-XXXXXX";
        if (mkdtemp(folder) == nullptr) return;
        folder_ = folder;
        const std::string size = "size=" + std::to_string(kilobytes) + "k";
        mounted_ = mount("tmpfs", folder, "tmpfs", MS_NOSUID | MS_NODEV, size.c_str()) == 0;
    }
    ~SmallDisk() {
        if (mounted_) umount2(folder_.c_str(), MNT_DETACH);
        if (!folder_.empty()) rmdir(folder_.c_str());
    }
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    bool Ready() const { return mounted_; }
    std::string Path(const std::string& name) const { return folder_ + "/" + name; }

  private:
    std::string folder_;
    bool mounted_ = false;
};
