// Runs the real orielhost as a child process on a free loopback port, with a
// registry of its own that registers the test server library, and talks to
// it over HTTP.
#pragma once

#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "platform/registry/registry_file.h"
#include "tests/host/testobject/test_object.h"

namespace oriel::hosttest {

using nlohmann::json;

inline std::string readFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// A scratch folder with the registry file and the object event file.
class Workspace {
public:
    Workspace() {
        char pattern[] = "/tmp/orielhost-test-XXXXXX";
        if (!mkdtemp(pattern)) throw std::runtime_error("mkdtemp failed");
        dir_ = pattern;
        registerTestClasses("30", "2");
    }
    ~Workspace() { std::filesystem::remove_all(dir_); }
    Workspace(const Workspace&) = delete;
    Workspace& operator=(const Workspace&) = delete;

    std::string path(const std::string& name) const { return dir_ + "/" + name; }
    std::string registry() const { return path("registry.reg"); }
    std::string eventsFile() const { return path("events.txt"); }
    std::string events() const { return readFile(eventsFile()); }

    // The two keys of each class, as a server's registration writes them,
    // with the cap values the host reads (Timeout in minutes).
    void registerTestClasses(const std::string& typedMax, const std::string& untypedMax) const {
        registry::RegistryFile(registry()).update([&](registry::Registry& r) {
            auto add = [&](const CLSID& clsid, const char* progId, const std::string& max) {
                std::string key = "CLSID\\" + clsid.toString();
                r.setValue(key, "", "Host test object");
                r.setValue(key + "\\InprocServer32", "", TEST_OBJECT_LIBRARY);
                r.setValue(key + "\\InprocServer32", "ThreadingModel", "Apartment");
                r.setValue(key, "Timeout", "19");
                r.setValue(key, "MaxObjects", max);
                r.setValue(std::string(progId) + "\\Clsid", "", clsid.toString());
            };
            add(CLSID_TestObject, kTestProgId, typedMax);
            add(CLSID_UntypedObject, kUntypedProgId, untypedMax);
        });
    }

private:
    std::string dir_;
};

struct Reply {
    int status = 0;  // 0: no answer
    json body;
    std::string text;
};

class HostProcess {
public:
    HostProcess(const Workspace& workspace, std::vector<std::string> args, std::map<std::string, std::string> env = {})
        : log_(workspace.path("host-" + std::to_string(++count_) + ".log")) {
        // A host that refuses a request may close before the whole body is
        // sent; the client then sees EPIPE instead of being killed by SIGPIPE.
        signal(SIGPIPE, SIG_IGN);
        int out[2];
        if (pipe(out) != 0) throw std::runtime_error("pipe failed");
        env.emplace("ORIEL_REGISTRY", workspace.registry());
        env.emplace("HOST_TEST_EVENTS", workspace.eventsFile());
        args.insert(args.begin(), ORIELHOST_PATH);
        pid_ = fork();
        if (pid_ == 0) {
            dup2(out[1], 1);
            FILE* log = std::fopen(log_.c_str(), "w");
            if (log) dup2(fileno(log), 2);
            close(out[0]);
            close(out[1]);
            unsetenv("ORIEL_HOST_TOKEN");
            for (const auto& [k, v] : env) setenv(k.c_str(), v.c_str(), 1);
            std::vector<char*> argv;
            for (auto& a : args) argv.push_back(a.data());
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            _exit(127);
        }
        close(out[1]);
        // The host prints "listening on http://ADDR:PORT" once it accepts.
        std::string line;
        char c;
        while (read(out[0], &c, 1) == 1 && c != '\n') line += c;
        close(out[0]);
        auto colon = line.rfind(':');
        if (line.rfind("listening on ", 0) != 0 || colon == std::string::npos) {
            exitStatus_ = waitExit();
            throw std::runtime_error("orielhost did not start: " + readFile(log_));
        }
        port_ = std::stoi(line.substr(colon + 1));
        tls_ = line.find("https://") != std::string::npos;
    }

    ~HostProcess() {
        if (pid_ > 0 && !exitStatus_) stop();
    }

    int port() const { return port_; }
    std::string log() const { return readFile(log_); }

    std::unique_ptr<httplib::ClientImpl> client() const {
        std::unique_ptr<httplib::ClientImpl> c;
        if (tls_) {
            auto ssl = std::make_unique<httplib::SSLClient>("127.0.0.1", port_);
            ssl->enable_server_certificate_verification(false);
            c = std::move(ssl);
        } else {
            c = std::make_unique<httplib::ClientImpl>("127.0.0.1", port_);
        }
        c->set_read_timeout(60);
        return c;
    }

    Reply request(const std::string& method, const std::string& path, const std::string& body = "",
                  const std::string& token = "oriel-demo") const {
        auto c = client();
        httplib::Headers headers;
        if (!token.empty()) headers.emplace("Authorization", "Bearer " + token);
        httplib::Result r = method == "GET"      ? c->Get(path.c_str(), headers)
                            : method == "DELETE" ? c->Delete(path.c_str(), headers)
                                                 : c->Post(path.c_str(), headers, body, "application/json");
        Reply reply;
        if (!r) return reply;
        reply.status = r->status;
        reply.text = r->body;
        reply.body = json::parse(r->body, nullptr, false);
        return reply;
    }
    Reply post(const std::string& path, const json& body, const std::string& token = "oriel-demo") const {
        return request("POST", path, body.dump(), token);
    }

    // The new object's id (fails the test through an exception otherwise).
    std::string create(const std::string& progId = kTestProgId) const {
        Reply r = post("/v1/objects", {{"progid", progId}});
        if (r.status != 201) throw std::runtime_error("create failed: " + r.text);
        return r.body.at("id").get<std::string>();
    }
    Reply invoke(const std::string& id, const std::string& method, const json& args = json::array()) const {
        return post("/v1/objects/" + id + "/invoke", {{"method", method}, {"args", args}});
    }
    Reply release(const std::string& id) const { return request("DELETE", "/v1/objects/" + id); }

    // Sends `signal` and returns the exit status (-1 when killed by a signal).
    int stop(int signal = SIGTERM) {
        kill(pid_, signal);
        return waitExit();
    }
    pid_t pid() const { return pid_; }

private:
    int waitExit() {
        int status = 0;
        waitpid(pid_, &status, 0);
        exitStatus_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return *exitStatus_;
    }

    inline static int count_ = 0;
    std::string log_;
    pid_t pid_ = -1;
    int port_ = 0;
    bool tls_ = false;
    std::optional<int> exitStatus_;
};

// Runs orielhost to its end; returns the exit status and what it wrote.
struct Finished {
    int status;
    std::string output;
};
inline Finished runToExit(const Workspace& workspace, const std::vector<std::string>& args,
                          const std::map<std::string, std::string>& env = {}) {
    std::string out = workspace.path("run.out");
    std::string command = "env -u ORIEL_HOST_TOKEN ORIEL_REGISTRY='" + workspace.registry() + "'";
    for (const auto& [k, v] : env) command += " " + k + "='" + v + "'";
    command += std::string(" ") + ORIELHOST_PATH;
    for (const auto& a : args) command += " '" + a + "'";
    command += " >'" + out + "' 2>&1";
    int status = std::system(command.c_str());
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, readFile(out)};
}

// Waits up to `limit` for `done()`; for behaviour that happens on a timer.
template <typename Condition>
bool eventually(Condition done, std::chrono::seconds limit = std::chrono::seconds(15)) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return done();
}

}  // namespace oriel::hosttest
