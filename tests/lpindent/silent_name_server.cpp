// Runs a command where the only name server never answers: in a network
// namespace of its own, with loopback up and a UDP socket on 127.0.0.1:53 that
// nobody reads, and in a mount namespace of its own, with resolv.conf, hosts
// and nsswitch.conf laid over the system's. Needs root. Test-only.
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

namespace {

[[noreturn]] void fail(const char* what) {
    std::perror(what);
    std::exit(125);
}

void layOver(const std::string& file, const std::string& text, const char* over) {
    std::ofstream(file) << text;
    if (mount(file.c_str(), over, nullptr, MS_BIND, nullptr) != 0) fail(over);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return 125;
    if (unshare(CLONE_NEWNS | CLONE_NEWNET) != 0) fail("unshare");
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) fail("mount private");

    const int control = socket(AF_INET, SOCK_DGRAM, 0);
    ifreq loopback{};
    std::strncpy(loopback.ifr_name, "lo", IFNAMSIZ - 1);
    if (ioctl(control, SIOCGIFFLAGS, &loopback) != 0) fail("SIOCGIFFLAGS");
    loopback.ifr_flags = static_cast<short>(loopback.ifr_flags | IFF_UP);
    if (ioctl(control, SIOCSIFFLAGS, &loopback) != 0) fail("SIOCSIFFLAGS");
    close(control);

    // Inherited by the command and never read: queries queue there unanswered.
    const int server = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(53);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(server, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) fail("bind");

    char directory[] = "/tmp/silent-name-server-XXXXXX";
    if (mkdtemp(directory) == nullptr) fail("mkdtemp");
    const std::string at(directory);
    layOver(at + "/resolv.conf", "nameserver 127.0.0.1\noptions timeout:30 attempts:3\n",
            "/etc/resolv.conf");
    layOver(at + "/hosts", "127.0.0.1 localhost\n", "/etc/hosts");
    layOver(at + "/nsswitch.conf", "hosts: files dns\n", "/etc/nsswitch.conf");
    execvp(argv[1], argv + 1);
    fail(argv[1]);
}
