/*
 * Starts a Python HTTP server as a child process, learns its port from the first line it prints,
 * and turns file names into URLs on that port. The constructor blocks until the port is known or
 * the start fails, and a failure leaves the port at 0. Requests come back through the server's log
 * file, read afresh on each query, and the destructor ends and reaps the child.
 */
#include "http.h"

#include "reference.h"

#include <cstdio>
#include <fstream>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace gsttest
{

namespace
{

// Seconds the server is given to say its port.
constexpr int kStartTimeoutMs = 10000;

} // namespace

HttpServer::HttpServer(const std::string &dir, bool range, double delay)
{
    static int count = 0;
    // Process id and counter keep names apart: http.1234.0.log, then http.1234.1.log.
    log_ = scratch_dir() + "/http." + std::to_string(getpid()) + "." + std::to_string(count++) +
           ".log";
    std::remove(log_.c_str());
    int out[2];
    if (pipe(out) != 0)
        return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    const std::string delay_text = std::to_string(delay);
    std::vector<const char *> argv = {
        "python3", GST_TEST_HTTP_SERVER, dir.c_str(),  "--log", log_.c_str(),
        "--delay", delay_text.c_str(),   "--lifetime", "60"};
    if (range)
        argv.push_back("--range");
    argv.push_back(nullptr);
    if (posix_spawnp(&pid_, "python3", &actions, nullptr, const_cast<char *const *>(argv.data()),
                     environ) != 0)
        pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    // With this copy open, a child that dies early would never give end of file below.
    close(out[1]);
    // Its first line is its port.
    std::string line;
    pollfd p = {out[0], POLLIN, 0};
    while (pid_ > 0 && line.find('\n') == std::string::npos && poll(&p, 1, kStartTimeoutMs) > 0) {
        char buf[64];
        ssize_t n = read(out[0], buf, sizeof buf);
        if (n <= 0)
            break;
        line.append(buf, static_cast<size_t>(n));
    }
    close(out[0]);
    // Without a newline the number may be cut short, so it counts as no port.
    port_ = line.find('\n') == std::string::npos ? 0 : std::stoi(line);
}

HttpServer::~HttpServer()
{
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }
}

std::string HttpServer::url(const std::string &name) const
{
    return "http://127.0.0.1:" + std::to_string(port_) + "/" + name;
}

std::vector<std::string> HttpServer::requests() const
{
    std::vector<std::string> v;
    std::ifstream f(log_);
    std::string line;
    while (std::getline(f, line))
        if (!line.empty())
            v.push_back(line);
    return v;
}

} // namespace gsttest
