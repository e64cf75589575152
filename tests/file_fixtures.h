// Test helper: a temporary directory with one file of every kind that the
// file code tells apart.  Suites make it once and add files of their own.
#ifndef PORTRT_TESTS_FILE_FIXTURES_H
#define PORTRT_TESTS_FILE_FIXTURES_H

#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

inline void make_file(const std::string &path, const char *text, mode_t mode = 0640)
{
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, mode);
    ASSERT_GE(fd, 0) << path;
    const size_t n = strlen(text);
    ASSERT_EQ(write(fd, text, n), static_cast<ssize_t>(n));
    close(fd);
}

// A new directory under /tmp named after prefix; empty when mkdtemp fails.
inline std::string make_fixture_dir(const char *prefix)
{
    std::string name = std::string("/tmp/") + prefix + "-XXXXXX";
    if (!mkdtemp(name.data())) {
        ADD_FAILURE() << "mkdtemp " << name;
        return {};
    }
    return name;
}

inline void remove_fixture_dir(const std::string &dir)
{
    const std::string command = "rm -rf '" + dir + "'";
    EXPECT_EQ(system(command.c_str()), 0);
}

// Makes regular (holding regular_text), empty, one (a single byte), dir,
// link-to-dir, dangling (a link to nothing), fifo and socket in dir.
// Returns the descriptor of the socket, which must stay open and bound
// while the suite runs, or -1.
inline int make_file_kinds(const std::string &dir, const char *regular_text)
{
    const auto at = [&dir](const char *name) { return dir + "/" + name; };
    make_file(at("regular"), regular_text);
    make_file(at("empty"), "");
    make_file(at("one"), "x");
    EXPECT_EQ(mkdir(at("dir").c_str(), 0750), 0);
    EXPECT_EQ(symlink("dir", at("link-to-dir").c_str()), 0);
    EXPECT_EQ(symlink("missing", at("dangling").c_str()), 0);
    EXPECT_EQ(mkfifo(at("fifo").c_str(), 0600), 0);
    const int socket_fd = socket(AF_UNIX, SOCK_STREAM, 0);
    EXPECT_GE(socket_fd, 0);
    struct sockaddr_un address {};
    address.sun_family = AF_UNIX;
    const std::string socket_path = at("socket");
    EXPECT_LT(socket_path.size(), sizeof address.sun_path);
    if (socket_fd < 0 || socket_path.size() >= sizeof address.sun_path)
        return -1;
    memcpy(address.sun_path, socket_path.c_str(), socket_path.size() + 1);
    EXPECT_EQ(bind(socket_fd, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
    return socket_fd;
}

#endif
