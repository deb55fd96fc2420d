#pragma once
// A disk that fills up, for tests of writers: while the object lives, no file of the process may grow past the
// given size, and a write that would is refused with EFBIG, as a full disk refuses one with ENOSPC. The signal the
// kernel would send for it is ignored for that time, so the writer sees the failed write and not a dead process.
// Works without privileges; files already larger than the limit can still be read, renamed and truncated.

#include <csignal>
#include <sys/resource.h>

class FullDisk {
public:
    explicit FullDisk(rlim_t bytesLeft)
    {
        m_oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        m_active = ::getrlimit(RLIMIT_FSIZE, &m_old) == 0;
        rlimit limit = m_old;
        limit.rlim_cur = bytesLeft;
        m_active = m_active && ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
    }
    ~FullDisk()
    {
        if (m_active)
            ::setrlimit(RLIMIT_FSIZE, &m_old);
        std::signal(SIGXFSZ, m_oldHandler);
    }
    FullDisk(const FullDisk&) = delete;
    FullDisk& operator=(const FullDisk&) = delete;

    // False when the limit could not be set; the test should skip then.
    bool active() const { return m_active; }

private:
    rlimit m_old{};
    bool m_active = false;
    void (*m_oldHandler)(int) = SIG_DFL;
};

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/mount.h>
#include <unistd.h>
#include <utility>
#include <vector>

// A real small file system (a tmpfs) in a temporary folder, for the cases a size limit does not show: a disk
// that refuses the blocks of a new file, and the writes that only fail when they are flushed. Mounting needs a
// privilege tests do not always have; mounted() is false then and the test should skip.
class SmallDisk {
public:
    explicit SmallDisk(size_t bytes)
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "small-disk-XXXXXX").string();
        if (!::mkdtemp(pattern.data()))
            return;
        m_path = pattern;
        const std::string options = "size=" + std::to_string(bytes) + ",mode=0700";
        m_mounted = ::mount("tmpfs", m_path.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0;
    }
    ~SmallDisk()
    {
        if (m_mounted)
            ::umount2(m_path.c_str(), MNT_DETACH);
        if (!m_path.empty())
            ::rmdir(m_path.c_str());
    }
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    bool mounted() const { return m_mounted; }
    std::string path(const std::string& name) const { return m_path + "/" + name; }

    // Takes every free block, leaving the disk full until release().
    void fill()
    {
        const int fd = ::open(path(".filler").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        if (fd < 0)
            return;
        const std::vector<char> block(4096, 'f');
        while (::write(fd, block.data(), block.size()) > 0) {
        }
        for (size_t size = 512; size > 0; size /= 2)
            while (::write(fd, block.data(), size) > 0) {
            }
        ::close(fd);
    }
    void release() { ::unlink(path(".filler").c_str()); }

private:
    std::string m_path;
    bool m_mounted = false;
};

// A folder that turns read-only where it stands, as a home on a disk remounted read-only does: a read-only bind
// mount of the folder over itself, while the object lives. New writes under it fail with EROFS; files open for
// writing before stay writable, as they do on a remount. Mounting needs a privilege tests do not always have;
// readOnly() is false then and the test should skip.
class ReadOnlyFolder {
public:
    explicit ReadOnlyFolder(std::string path) : m_path(std::move(path))
    {
        m_mounted = ::mount(m_path.c_str(), m_path.c_str(), nullptr, MS_BIND, nullptr) == 0;
        m_readOnly =
            m_mounted && ::mount(nullptr, m_path.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0;
    }
    ~ReadOnlyFolder()
    {
        if (m_mounted)
            ::umount2(m_path.c_str(), MNT_DETACH);
    }
    ReadOnlyFolder(const ReadOnlyFolder&) = delete;
    ReadOnlyFolder& operator=(const ReadOnlyFolder&) = delete;

    bool readOnly() const { return m_readOnly; }

private:
    std::string m_path;
    bool m_mounted = false;
    bool m_readOnly = false;
};
