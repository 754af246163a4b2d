// A stand-in for targa-host, run by the gdk-pixbuf module through a link
// to it, DIR/BEHAVIOUR (the module's $TARGA_PIXBUF_HOST), so that nothing
// comes between the module and it. It writes to DIR/report what
// the module gave it: its arguments, environment, folder, address-space
// limit, parent-death signal, open descriptors, blocked and ignored
// signals, and its standard input (its
// access mode, seals, whether it can be written, its bytes into
// DIR/report.stdin); then behaves as BEHAVIOUR says:
//   fail     "no good" on standard error, status 1
//   sleep    its pid into DIR/report.pid, then sleeps ten minutes
//   chatter  a PAM header, then a byte every 100 ms, for ten minutes

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

std::string OpenDescriptors()
{
    std::string list;
    DIR* dir = opendir("/proc/self/fd");
    if (dir == nullptr)
        return "unknown";
    const int own = dirfd(dir);
    std::vector<int> fds;
    while (const dirent* entry = readdir(dir))
        if (entry->d_name[0] != '.' && std::stoi(entry->d_name) != own)
            fds.push_back(std::stoi(entry->d_name));
    closedir(dir);
    std::sort(fds.begin(), fds.end());
    for (int fd : fds)
        list += (list.empty() ? "" : " ") + std::to_string(fd);
    return list;
}

void CopyStandardInput(const std::string& to)
{
    std::ofstream out(to, std::ios::binary);
    char chunk[1 << 16];
    off_t at = 0;
    for (ssize_t n; (n = pread(0, chunk, sizeof chunk, at)) > 0; at += n)
        out.write(chunk, n);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 1)
        return 2;
    const std::string link = argv[0];
    const std::size_t slash = link.rfind('/');
    if (slash == std::string::npos)
        return 2;
    const std::string report = link.substr(0, slash) + "/report";
    const std::string behaviour = link.substr(slash + 1);
    // Seen before any file of its own is open.
    const std::string descriptors = OpenDescriptors();
    {
        std::ofstream out(report + ".part");
        out << "args";
        for (int i = 1; i < argc; ++i)
            out << " " << argv[i];
        out << "\nenvironment";
        for (char** e = environ; *e != nullptr; ++e)
            out << " " << *e;
        char folder[4096] = {};
        out << "\nfolder " << (getcwd(folder, sizeof folder) != nullptr ? folder : "unknown");
        rlimit limit{};
        getrlimit(RLIMIT_AS, &limit);
        out << "\nmemory " << (limit.rlim_cur == RLIM_INFINITY ? std::string("unlimited") : std::to_string(limit.rlim_cur));
        int signal = 0;
        prctl(PR_GET_PDEATHSIG, &signal, 0, 0, 0);
        out << "\ndeath-signal " << signal;
        out << "\ndescriptors " << descriptors;
        sigset_t blocked;
        sigprocmask(SIG_BLOCK, nullptr, &blocked);
        int nBlocked = 0, nIgnored = 0;
        for (int sig = 1; sig < NSIG; ++sig) {
            struct sigaction action {};
            nBlocked += sigismember(&blocked, sig) == 1;
            nIgnored += sigaction(sig, nullptr, &action) == 0 && action.sa_handler == SIG_IGN;
        }
        out << "\nsignals " << nBlocked << " blocked, " << nIgnored << " ignored";
        const int mode = fcntl(0, F_GETFL) & O_ACCMODE;
        out << "\nstdin-mode " << (mode == O_RDONLY ? "read-only" : mode == O_RDWR ? "read-write" : "other");
        out << "\nstdin-seals " << fcntl(0, F_GET_SEALS);
        const bool wrote = pwrite(0, "x", 1, 0) == 1;
        out << "\nstdin-written " << (wrote ? "yes" : "no") << "\n";
    }
    CopyStandardInput(report + ".stdin");
    rename((report + ".part").c_str(), report.c_str());
    if (behaviour == "fail") {
        std::fputs("targa-host: /dev/stdin: no good\n", stderr);
        return 1;
    }
    if (behaviour == "sleep") {
        std::ofstream(report + ".pid") << getpid() << "\n";
        sleep(600);
        return 0;
    }
    if (behaviour == "chatter") {
        const char header[] = "P7\nWIDTH 1000\nHEIGHT 1000\nDEPTH 3\nMAXVAL 255\nTUPLTYPE RGB\nENDHDR\nBAND 0 1000\n";
        if (write(1, header, sizeof header - 1) < 0)
            return 1;
        for (int i = 0; i < 6000; ++i) {
            if (write(1, "x", 1) != 1)
                return 1;
            usleep(100000);
        }
        return 0;
    }
    return 2;
}
