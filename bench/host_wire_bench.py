#!/usr/bin/env python3
"""Calls through the host at the speed of the wire, against floors measured
in the same run:

  PatToDb2 (a call that does nothing) over kept-alive connections, driven by
  wrk at 1 and 16 connections, against nginx serving a static file of the
  same size with the same wrk load;
  sChkStfPri (a one-row SELECT) the same way, against pgbench running the
  same SELECT as a prepared statement at the same number of clients;
  a burst of 64 connections opened at once, against nginx: a connection
  attempt the kernel dropped shows as a connect that took a second or more;
  the host's memory while it answers a packet of about 100 MB (sGetData).

Every measurement runs --rounds times, the subjects alternated within each
round; the medians are compared. Needs the private cluster (scripts/devdb
start), a build with orielhost, OrielPublic.so and orielctl, and what
bench/host_wire_setup.sh installs.

  bench/host_wire_setup.sh
  bench/host_wire_bench.py --build build [--rounds 5] [--seconds 5]
"""
import argparse
import json
import os
import re
import select
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import time
import urllib.request

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
TOKEN = "oriel-demo"
SELECT = "SELECT ACTCODE FROM ACTSTF WHERE STFID = 2 AND ACTCODE = 'BEDSET'"


def devdb_env():
    text = subprocess.run([os.path.join(ROOT, "scripts/devdb"), "env"], check=True, capture_output=True,
                          text=True).stdout
    env = dict(os.environ)
    for name, quoted, plain in re.findall(r"export (\w+)=(?:'([^']*)'|(\S*))", text):
        env[name] = quoted or plain
    return env


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def call(url, path, body):
    request = urllib.request.Request(url + path, data=json.dumps(body).encode(), method="POST",
                                     headers={"Authorization": "Bearer " + TOKEN,
                                              "Content-Type": "application/json"})
    with urllib.request.urlopen(request, timeout=600) as reply:
        return json.loads(reply.read())


def wrk(url, connections, seconds, script=None):
    command = ["wrk", "-t", str(min(connections, 2)), "-c", str(connections), "-d", f"{seconds}s"]
    if script:
        command += ["-s", script]
    out = subprocess.run(command + [url], check=True, capture_output=True, text=True).stdout
    rate = float(re.search(r"Requests/sec:\s+([\d.]+)", out).group(1))
    bad = re.search(r"Non-2xx or 3xx responses: (\d+)", out)
    errors = re.search(r"Socket errors: (.*)", out)
    if bad or errors:
        print(f"  wrk reported problems for {url}: {bad.group(0) if bad else ''} {errors.group(0) if errors else ''}")
    return rate


def pgbench(env, database, clients, seconds, script):
    # Over TCP as the server's own role, as the server connects.
    env = dict(env, PGHOST="127.0.0.1", PGUSER="oriel", PGPASSWORD="qx")
    out = subprocess.run(["pgbench", "-n", "-M", "prepared", "-c", str(clients), "-j", str(clients), "-T",
                          str(seconds), "-f", script, database], check=True, capture_output=True, text=True,
                         env=env).stdout
    return float(re.search(r"tps = ([\d.]+)", out).group(1))


def burst(port, count=64, path="/healthz"):
    """Opens `count` connections at once and sends a request on each; returns
    the slowest connect in seconds and how many answered."""
    sockets, started, connected = [], {}, {}
    for _ in range(count):
        s = socket.socket()
        s.setblocking(False)
        s.connect_ex(("127.0.0.1", port))
        sockets.append(s)
        started[s] = time.monotonic()
    pending = set(sockets)
    deadline = time.monotonic() + 10
    while pending and time.monotonic() < deadline:
        _, writable, _ = select.select([], list(pending), [], 0.5)
        for s in writable:
            connected[s] = time.monotonic() - started[s]
            pending.discard(s)
    answered = 0
    for s in sockets:
        if s in connected:
            s.setblocking(True)
            s.settimeout(10)
            try:
                s.sendall(f"GET {path} HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n".encode())
                if s.recv(64).startswith(b"HTTP/1.1 200"):
                    answered += 1
            except OSError:
                pass
        s.close()
    return max(connected.values()) if connected else float("inf"), answered


def peak_memory(pid):
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith("VmHWM:"):
                return int(line.split()[1]) * 1024
    return 0


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default=os.path.join(ROOT, "build"))
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--seconds", type=int, default=5)
    args = parser.parse_args()
    build = os.path.abspath(args.build)
    for tool in ("wrk", "pgbench"):
        if not shutil.which(tool):
            sys.exit(f"{tool} is missing: run bench/host_wire_setup.sh first")
    nginx_binary = shutil.which("nginx") or "/usr/sbin/nginx"

    env = devdb_env()
    database = f"hostwire_{os.getpid()}"
    subprocess.run(["createdb", "-U", "postgres", "-O", "oriel", "-T", env.get("ORIEL_PG_TEMPLATE", "oriel_template"),
                    database], check=True, env=env)
    work = tempfile.mkdtemp(prefix="host-wire-")
    os.chmod(work, 0o755)  # nginx's workers read the static file as another user
    processes = []
    try:
        # The server library beside its own ini, registered in a registry of
        # the benchmark's own.
        shutil.copy(os.path.join(build, "server/OrielPublic.so"), work)
        orielctl = os.path.join(build, "tools/orielctl")
        scrambled = lambda text: subprocess.run([orielctl, "scramble", text], check=True, capture_output=True,
                                                text=True, env=env).stdout.strip()
        with open(os.path.join(work, "OrielPublic.ini"), "w") as ini:
            ini.write("[Connect Setting]\n"
                      f"DataSource={scrambled('127.0.0.1:' + env['PGPORT'] + '/' + database)}\n"
                      f"User={scrambled('oriel')}\nPassword={scrambled('qx')}\n")
        env["ORIEL_REGISTRY"] = os.path.join(work, "registry.reg")
        subprocess.run([orielctl, "register", os.path.join(work, "OrielPublic.so")], check=True, env=env,
                       capture_output=True)
        log = open(os.path.join(work, "host.log"), "w")
        host = subprocess.Popen([os.path.join(build, "host/orielhost"), "--listen", "127.0.0.1:0", "--max-objects",
                                 "64", "--idle-timeout", "0"], stdout=subprocess.PIPE, stderr=log, text=True,
                                env=env)
        processes.append(host)
        line = host.stdout.readline()
        host_port = int(line.rsplit(":", 1)[1])
        url = f"http://127.0.0.1:{host_port}"

        # 32 objects: each wrk connection's next call goes to the next one,
        # so that calls seldom wait for each other on one object.
        objects = [call(url, "/v1/objects", {"progid": "OrielPublic.PublicServer"})["id"] for _ in range(32)]
        bodies = {
            "PatToDb2": {"method": "PatToDb2", "args": [1003, "as passed"]},
            "sChkStfPri": {"method": "sChkStfPri", "args": [2, "BEDSET", ""]},
        }
        expected = {"PatToDb2": [1003, "as passed"], "sChkStfPri": [2, "BEDSET", ""]}
        for name, body in bodies.items():
            reply = call(url, f"/v1/objects/{objects[0]}/invoke", body)
            if reply.get("hresult") != 0 or reply.get("args") != expected[name]:
                sys.exit(f"{name} over the host failed: {reply}")
        scripts = {}
        for name, body in bodies.items():
            scripts[name] = os.path.join(work, f"{name}.lua")
            with open(scripts[name], "w") as lua:
                lua.write('local ids = {' + ",".join(f'"{o}"' for o in objects) + '}\n'
                          'local n = 0\n'
                          f"local body = '{json.dumps(body, ensure_ascii=False)}'\n"
                          'local headers = {["Authorization"] = "Bearer ' + TOKEN + '", '
                          '["Content-Type"] = "application/json"}\n'
                          'request = function()\n'
                          '  n = n % #ids + 1\n'
                          '  return wrk.format("POST", "/v1/objects/" .. ids[n] .. "/invoke", headers, body)\n'
                          'end\n')

        # nginx with a static file as long as PatToDb2's reply.
        nginx_dir = os.path.join(work, "nginx")
        os.makedirs(os.path.join(nginx_dir, "root"))
        with open(os.path.join(nginx_dir, "root/reply.json"), "w") as f:
            f.write('{"args":[1003,"as passed"],"hresult":0,"result":null}')
        nginx_port = free_port()
        with open(os.path.join(nginx_dir, "nginx.conf"), "w") as conf:
            conf.write(f"""worker_processes auto;
daemon off;
pid {nginx_dir}/nginx.pid;
error_log {nginx_dir}/error.log;
events {{ worker_connections 1024; }}
http {{
  access_log {nginx_dir}/access.log;
  client_body_temp_path {nginx_dir}/body;
  proxy_temp_path {nginx_dir}/proxy;
  fastcgi_temp_path {nginx_dir}/fastcgi;
  uwsgi_temp_path {nginx_dir}/uwsgi;
  scgi_temp_path {nginx_dir}/scgi;
  server {{ listen 127.0.0.1:{nginx_port}; root {nginx_dir}/root; }}
}}
""")
        nginx = subprocess.Popen([nginx_binary, "-c", os.path.join(nginx_dir, "nginx.conf"), "-p", nginx_dir],
                                 stderr=subprocess.DEVNULL)
        processes.append(nginx)
        time.sleep(0.5)
        static = f"http://127.0.0.1:{nginx_port}/reply.json"

        select_script = os.path.join(work, "select.sql")
        with open(select_script, "w") as f:
            f.write(SELECT + ";\n")

        results = {}
        def record(name, value):
            results.setdefault(name, []).append(value)

        for round_ in range(1, args.rounds + 1):
            for c in (1, 16):
                record(f"nginx c{c}", wrk(static, c, args.seconds))
                record(f"PatToDb2 c{c}", wrk(url, c, args.seconds, scripts["PatToDb2"]))
                record(f"pgbench c{c}", pgbench(env, database, c, args.seconds, select_script))
                record(f"sChkStfPri c{c}", wrk(url, c, args.seconds, scripts["sChkStfPri"]))
            for name, port, path in (("burst nginx", nginx_port, "/reply.json"), ("burst host", host_port, "/healthz")):
                slowest, answered = burst(port, path=path)
                record(name + " slowest connect ms", slowest * 1000)
                record(name + " answered", answered)
            print(f"round {round_}: " + ", ".join(f"{k} {v[-1]:.0f}" for k, v in results.items()), flush=True)

        # The host's memory while it answers a packet of about 100 MB.
        for o in objects:
            urllib.request.urlopen(urllib.request.Request(f"{url}/v1/objects/{o}", method="DELETE",
                                                          headers={"Authorization": "Bearer " + TOKEN})).read()
        big = call(url, "/v1/objects", {"progid": "OrielPublic.PublicServer"})["id"]
        query = "SELECT G AS ID, RPAD('x', 1000, 'y') AS T FROM GENERATE_SERIES(1, 95000) G"
        call(url, f"/v1/objects/{big}/invoke", {"method": "sGetData", "args": ["SELECT 1 AS A FROM DUAL", None, ""]})
        before = peak_memory(host.pid)
        request = urllib.request.Request(f"{url}/v1/objects/{big}/invoke", method="POST",
                                         data=json.dumps({"method": "sGetData", "args": [query, None, ""]}).encode(),
                                         headers={"Authorization": "Bearer " + TOKEN})
        size = 0
        with urllib.request.urlopen(request, timeout=600) as reply:
            while chunk := reply.read(1 << 20):
                size += len(chunk)
        grown = peak_memory(host.pid) - before

        # The time spent inside the calls, as the host logs each one: what
        # the server and the database take, without the wire and the host.
        with open(os.path.join(work, "host.log")) as f:
            logged = f.read()
        inside = {m: statistics.median(float(t) for t in re.findall(rf" {m} ([\d.]+) ms hr=0x00000000", logged))
                  for m in bodies}

        median = {k: statistics.median(v) for k, v in results.items()}
        print(f"\nMedians of {args.rounds} rounds, {args.seconds} s each (requests or transactions per second):")
        print(f"  {'':12} {'floor':>10} {'host':>10} {'ratio':>7}   goal")
        for c in (1, 16):
            print(f"  PatToDb2 c{c:<3} {median[f'nginx c{c}']:>10.0f} {median[f'PatToDb2 c{c}']:>10.0f} "
                  f"{median[f'PatToDb2 c{c}'] / median[f'nginx c{c}']:>6.2f}x   >= 0.5x nginx")
        for c in (1, 16):
            print(f"  sChkStfPri c{c:<1} {median[f'pgbench c{c}']:>10.0f} {median[f'sChkStfPri c{c}']:>10.0f} "
                  f"{median[f'sChkStfPri c{c}'] / median[f'pgbench c{c}']:>6.2f}x   >= 0.7x pgbench")
        for m, ms in inside.items():
            print(f"  {m}: {ms * 1000:.0f} us inside the call (median of the host's log, 0.1 ms steps)")
        print(f"  burst of 64: slowest connect {median['burst host slowest connect ms']:.1f} ms "
              f"(nginx {median['burst nginx slowest connect ms']:.1f} ms), answered "
              f"{min(results['burst host answered'])} to {max(results['burst host answered'])} of 64")
        print(f"  a reply of {size / 1e6:.1f} MB: the host's peak memory grew by {grown / 1e6:.1f} MB "
              f"({grown / size:.2f}x the reply; goal under 2x)")
    finally:
        for p in processes:
            p.terminate()
            try:
                p.wait(timeout=30)
            except subprocess.TimeoutExpired:
                p.kill()
        subprocess.run(["dropdb", "-U", "postgres", "--if-exists", database], env=env)
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
