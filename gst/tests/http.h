// A local HTTP server for a test (gst/tests/http_server.py): on 127.0.0.1,
// with or without Range requests, stopped when the object goes (and by
// itself after a minute at the latest).
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

namespace gsttest
{

class HttpServer
{
  public:
    // Serves the files of dir; each answer delayed by delay seconds.
    HttpServer(const std::string &dir, bool range, double delay = 0);
    ~HttpServer();
    HttpServer(const HttpServer &) = delete;
    HttpServer &operator=(const HttpServer &) = delete;

    bool ok() const
    {
        return port_ > 0;
    }
    // The URL of a file of the directory.
    std::string url(const std::string &name) const;
    // The requests so far: "GET /name bytes=FROM-TO" ("-" without a range).
    std::vector<std::string> requests() const;

  private:
    pid_t pid_ = -1;
    int port_ = 0;
    std::string log_;
};

} // namespace gsttest
