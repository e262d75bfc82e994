#!/usr/bin/env python3
"""Soak and fault harness of the ward server, driven by bench/soak/run.

N clients (threads, each with its own kept-alive HTTP connection and its own
PublicServer object, renewed now and then) do mixed ward work through a real
orielhost for M minutes: reads, change packets, procedures and the business
methods. Meanwhile the harness terminates database backends, restarts the
database cluster once, and sends hostile requests. At the end it checks:

  calls        every request answered exactly once, by the answer meant for it
  transactions no session of the server left inside a transaction
  connections  no database session of the server left once its objects are
               released
  memory       the host's resident size flat from round to round
  writes       every write whole or absent: a message to two departments has
               both rows or none, a rename has its log row or nothing, an
               inserted change-packet row is there exactly when its call
               succeeded (a call whose connection was cut in the middle may
               have gone either way, never half)
  host         still alive and answering after every hostile request

The cluster is the harness's own (bench/soak/run makes it); nothing here is
meant for a database that anyone else uses.
"""

import argparse
import http.client
import json
import os
import random
import re
import signal
import socket
import statistics
import subprocess
import sys
import threading
import time
import uuid
import xml.etree.ElementTree as ET

# ---------------------------------------------------------------------------
# Environment


class Cluster:
    """The harness's private PostgreSQL cluster, reached as its superuser."""

    def __init__(self, root, base):
        self.root = root
        self.base = base
        self.env = dict(os.environ, ORIEL_PGBASE=base)
        exports = subprocess.run([f"{root}/scripts/devdb", "env"], env=self.env, check=True,
                                 capture_output=True, text=True).stdout
        for line in exports.splitlines():
            m = re.match(r"export (\w+)=(.*)", line)
            if m:
                self.env[m.group(1)] = m.group(2)
        self.sock = self.env["PGHOST"]
        self.port = self.env["PGPORT"]
        self.data = self.env["ORIEL_PGDATA"]

    def sql(self, statement, db="oriel"):
        # The harness's own look-ups wait out the cluster's restart.
        deadline = time.monotonic() + 90
        while True:
            try:
                return self.sql_once(statement, db)
            except RuntimeError as e:
                if time.monotonic() > deadline or not re.search(r"shutting down|starting up|connection to server",
                                                                 str(e)):
                    raise
                time.sleep(0.5)

    def sql_once(self, statement, db):
        out = subprocess.run(["runuser", "-u", "postgres", "--", "/usr/lib/postgresql/15/bin/psql", "-X", "-q",
                              "-tA", "-v", "ON_ERROR_STOP=1", "-h", self.sock, "-p", self.port, "-U", "postgres",
                              "-d", db, "-c", statement], capture_output=True, text=True, timeout=60)
        if out.returncode != 0:
            raise RuntimeError(f"psql: {out.stderr.strip()} in {statement[:120]}")
        return out.stdout.strip()

    def restart(self):
        # The new postmaster writes to the cluster's log, not to pipes of
        # ours that it would keep open.
        subprocess.run(["runuser", "-u", "postgres", "--", "/usr/lib/postgresql/15/bin/pg_ctl", "-D", self.data,
                        "-l", f"{self.base}/postgres.log", "-m", "fast", "-w", "-t", "60", "restart"], check=True,
                       stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=120)


# ---------------------------------------------------------------------------
# Talking to the host


class Answer:
    def __init__(self, status, body, text):
        self.status, self.body, self.text = status, body, text


class Client:
    """One kept-alive HTTP/1.1 connection to the host."""

    def __init__(self, host, port, token, timeout=120):
        self.host, self.port, self.token, self.timeout = host, port, token, timeout
        self.conn = None
        self.last_use = 0.0

    def request(self, method, path, body=None):
        # The host closes a kept-alive connection idle for 2 s; one idle
        # nearly that long is opened anew rather than raced.
        if self.conn is not None and time.monotonic() - self.last_use > 1.0:
            self.close()
        if self.conn is None:
            self.conn = http.client.HTTPConnection(self.host, self.port, timeout=self.timeout)
        data = json.dumps(body).encode() if body is not None else None
        headers = {"Authorization": f"Bearer {self.token}"}
        if data is not None:
            headers["Content-Type"] = "application/json"
        try:
            self.conn.request(method, path, body=data, headers=headers)
            resp = self.conn.getresponse()
            text = resp.read().decode("utf-8", "replace")
        except (OSError, http.client.HTTPException):
            self.close()
            raise
        self.last_use = time.monotonic()
        if resp.getheader("Connection", "").lower() == "close":
            self.close()
        try:
            parsed = json.loads(text) if text else None
        except ValueError:
            parsed = None
        return Answer(resp.status, parsed, text)

    def close(self):
        if self.conn is not None:
            self.conn.close()
            self.conn = None


# ---------------------------------------------------------------------------
# Packets: a change packet made from a data packet the server sent


def delta_packet(packet_xml, rows):
    """`rows`: list of (state, values) with state 4 (inserted) or a pair
    (1 with old values, 8 with changed values); values map field names to
    text. The METADATA is the read packet's."""
    tree = ET.fromstring(packet_xml.encode("utf-8"))
    meta = tree.find("METADATA")
    params = meta.find("PARAMS")
    if params is None:
        params = ET.SubElement(meta, "PARAMS")
    params.set("DATASET_DELTA", "1")
    rowdata = tree.find("ROWDATA")
    if rowdata is None:
        rowdata = ET.SubElement(tree, "ROWDATA")
    for child in list(rowdata):
        rowdata.remove(child)
    for state, values in rows:
        row = ET.SubElement(rowdata, "ROW")
        row.set("RowState", str(state))
        for name, value in values.items():
            row.set(name, value)
    return '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>' + ET.tostring(tree, encoding="unicode")


def packet_rows(packet_xml):
    tree = ET.fromstring(packet_xml.encode("utf-8"))
    rowdata = tree.find("ROWDATA")
    return [dict(r.attrib) for r in (rowdata if rowdata is not None else [])]


# ---------------------------------------------------------------------------
# The work


class Ledger:
    """What every client did, for the figures and the checks."""

    def __init__(self):
        self.lock = threading.Lock()
        self.sent = 0
        self.answered = 0
        self.lost = []          # (method, what happened)
        self.crossed = []       # answers that belong to another request
        self.latencies = []     # seconds, every answered call
        self.by_method = {}     # method -> [calls, failures]
        self.writes = []        # (kind, key, outcome) with outcome ok / failed / doubt
        self.http_errors = {}   # status -> count
        self.server_faults = [] # (method, status, text) of 5xx answers
        self.objects_created = 0
        self.objects_released = 0

    def note(self, method, seconds, failed):
        with self.lock:
            self.answered += 1
            self.latencies.append(seconds)
            entry = self.by_method.setdefault(method, [0, 0, []])
            entry[0] += 1
            entry[1] += 1 if failed else 0
            entry[2].append(seconds)


CONNECTION_CUT = re.compile(r"terminat|connection|closed|server closed|no connection|shutting down|"
                            r"administrator|could not|recovery|starting up|not open|broken", re.I)


class Worker(threading.Thread):
    def __init__(self, n, harness):
        super().__init__(daemon=True, name=f"client-{n}")
        self.n = n
        self.h = harness
        self.ledger = harness.ledger
        self.client = Client(harness.host, harness.port, harness.token)
        self.object = None
        self.idle = threading.Event()
        self.rng = random.Random(harness.seed * 1000 + n)
        self.seq = 0
        self.ops = [
            (8, self.read_patients), (6, self.read_beds), (6, self.provider_records), (2, self.provider_names),
            (3, self.archive_hook), (6, self.change_packet), (2, self.stay_packet), (5, self.procedure),
            (8, self.send_message), (3, self.read_message), (3, self.execute_message), (4, self.privilege),
            (4, self.cost_refresh), (4, self.bed_save), (5, self.rename), (2, self.department),
            (2, self.class_change), (2, self.registration), (1, self.bureau_business), (1, self.cancel_admission),
            (2, self.confirm), (2, self.set_params), (2, self.insurance_details), (2, self.prescription_details),
        ]
        self.total_weight = sum(w for w, _ in self.ops)

    # -- plumbing --

    def marker(self):
        self.seq += 1
        return f"soak {self.n}.{self.seq}"

    def ensure_object(self):
        while self.object is None and not self.h.stop.is_set():
            try:
                a = self.client.request("POST", "/v1/objects", {"progid": "OrielPublic.PublicServer"})
            except (OSError, http.client.HTTPException) as e:
                with self.ledger.lock:
                    self.ledger.lost.append(("create", repr(e)))
                time.sleep(0.5)
                continue
            if a.status == 201:
                self.object = a.body["id"]
                with self.ledger.lock:
                    self.ledger.objects_created += 1
            else:
                with self.ledger.lock:
                    self.ledger.http_errors[a.status] = self.ledger.http_errors.get(a.status, 0) + 1
                time.sleep(0.5)

    def release(self):
        if self.object is None:
            return
        try:
            a = self.client.request("DELETE", f"/v1/objects/{self.object}")
            if a.status == 200:
                with self.ledger.lock:
                    self.ledger.objects_released += 1
        except (OSError, http.client.HTTPException) as e:
            with self.ledger.lock:
                self.ledger.lost.append(("release", repr(e)))
        self.object = None

    def call(self, method, args, echo=None):
        """Invokes; returns (ok, reply args, error text). `echo` maps an
        argument index to the value the answer must carry there (an in
        argument, or an in/out one the method leaves as passed on success),
        which tells an answer meant for this request from any other."""
        self.ensure_object()
        with self.ledger.lock:
            self.ledger.sent += 1
        start = time.monotonic()
        try:
            a = self.client.request("POST", f"/v1/objects/{self.object}/invoke", {"method": method, "args": args})
        except (OSError, http.client.HTTPException) as e:
            with self.ledger.lock:
                self.ledger.lost.append((method, repr(e)))
            return None, None, "lost"
        seconds = time.monotonic() - start
        if a.status != 200 or a.body is None:
            self.ledger.note(method, seconds, True)
            with self.ledger.lock:
                self.ledger.http_errors[a.status] = self.ledger.http_errors.get(a.status, 0) + 1
                if a.status >= 500 and len(self.ledger.server_faults) < 20:
                    self.ledger.server_faults.append((method, a.status, a.text[:300]))
            if a.status == 404:
                self.object = None
            return False, None, a.text
        body = a.body
        ok = body.get("hresult") == 0
        reply_args = body.get("args") or []
        for index, value in (echo or {}).items():
            if index >= len(reply_args) or reply_args[index] != value:
                with self.ledger.lock:
                    self.ledger.crossed.append((method, index, value, reply_args[index:index + 1]))
        error = body.get("error", {}).get("description", "") if not ok else ""
        self.ledger.note(method, seconds, not ok)
        return ok, reply_args, error

    def outcome(self, ok, out, index, marker, error):
        """A business method answers its own failures in its error argument
        with hresult 0: it succeeded when that argument comes back empty
        (methods that clear it on entry) or as passed."""
        if ok and out[index] in ("", marker):
            return "ok"
        if ok:
            error = out[index]
        if ok is None or CONNECTION_CUT.search(error or ""):
            return "doubt"
        return "failed"

    # -- reads --

    def read_patients(self):
        m = self.marker()
        self.call("sGetData", ["SELECT PATID, INID, PATNM, STATE FROM PATNOW ORDER BY PATID", None, m],
                  {0: "SELECT PATID, INID, PATNM, STATE FROM PATNOW ORDER BY PATID"})

    def read_beds(self):
        sql = f"SELECT * FROM BED WHERE DEPID = {self.rng.choice([101, 102, 104])} ORDER BY ID"
        self.call("sGetData", [sql, None, self.marker()], {0: sql})

    def provider_records(self):
        pat = self.rng.choice([5003, 5004, 5010])
        self.call("AS_GetRecords", ["dspQryPatCost", -1, 0, 1, "", [["pPatId", pat], ["pFeeKd", 1]], None],
                  {0: "dspQryPatCost"})

    def provider_names(self):
        self.call("AS_GetProviderNames", [])

    def archive_hook(self):
        inid = self.rng.choice([1003, 1004, 1010])
        m = self.marker()
        self.call("PatToDb2", [inid, m], {0: inid})

    def insurance_details(self):
        self.call("PatSiInfoGet", [1003, 5003, None, None, self.marker()], {0: 1003, 1: 5003})

    def prescription_details(self):
        self.call("AdRpDtlGetN", [5003, 0, "", 0, 1, None, self.marker()], {0: 5003})

    # -- change packets --

    def change_packet(self):
        """One inserted row of the harness's own table through UpdateDataSet."""
        key = self.h.next_key()
        m = self.marker()
        packet = delta_packet(self.h.note_packet, [(4, {"ID": str(key), "CLIENT": str(self.n), "NOTE": m})])
        script = "INS[INSERT INTO SOAK_NOTE (ID, CLIENT, NOTE) VALUES (:ID, :CLIENT, :NOTE)]"
        ok, out, err = self.call("UpdateDataSet", [{"$packet": packet}, script, 1, m],
                                 {0: {"$packet": packet}, 1: script, 2: 1})
        with self.ledger.lock:
            self.ledger.writes.append(("note", key, self.outcome(ok, out, 3, m, err)))

    def stay_packet(self):
        """AdPatModOther with one edited PATNOW row (the diagnosis)."""
        diagnosis = f"soak {self.h.next_key()}"
        packet = ('<?xml version="1.0" encoding="UTF-8" standalone="yes"?><DATAPACKET Version="2.0"><METADATA>'
                  '<FIELDS><FIELD attrname="PATID" fieldtype="i4"/><FIELD attrname="INID" fieldtype="i4"/>'
                  '<FIELD attrname="INDIAGN" fieldtype="string" WIDTH="100"/></FIELDS>'
                  '<PARAMS DATASET_DELTA="1"/></METADATA><ROWDATA>'
                  '<ROW RowState="1" PATID="5004" INID="1004"/>'
                  f'<ROW RowState="8" INDIAGN="{diagnosis}"/></ROWDATA></DATAPACKET>')
        self.call("AdPatModOther", [None, {"$packet": packet}, 8, self.marker()], {2: 8})

    # -- procedures --

    def procedure(self):
        dep = self.rng.choice([101, 103, 105])
        self.call("RunProcedure", ["GETSTDEPID", [1, "i_DepID", dep, 3, 1], None], {0: "GETSTDEPID"})

    # -- business methods --

    def send_message(self):
        subject = f"soak {self.h.next_key()}"
        m = self.marker()
        ok, out, err = self.call("MsgSend", [3, "101;102;", "", 1, subject, "交班：注意血压", m], {4: subject})
        with self.ledger.lock:
            self.ledger.writes.append(("message", subject, self.outcome(ok, out, 6, m, err)))

    def read_message(self):
        self.call("MsgReadSet", [self.rng.randint(1, 4), self.marker()])

    def execute_message(self):
        self.call("MsgExeSet", [self.rng.randint(1, 4), self.rng.randint(0, 1), self.marker()])

    def privilege(self):
        staff, action = self.rng.choice([(2, "BEDSET"), (9, "BEDSET"), (57, "SIREG"), (1, "MSGSEND")])
        self.call("sChkStfPri", [staff, action, self.marker()], {0: staff})

    def cost_refresh(self):
        pat = self.rng.choice([5003, 5004, 5010])
        self.call("sRefPatAmt", [pat, self.marker()], {0: pat})

    def bed_save(self):
        """Reads a free bed and saves a new room for it; a bed someone else
        changed meanwhile is refused, as it should be."""
        bed = self.rng.choice([12, 13, 42])
        m = self.marker()
        ok, out, err = self.call("sGetData", [f"SELECT * FROM BED WHERE ID = {bed}", None, m])
        if not ok or not isinstance(out[1], dict) or "$packet" not in out[1]:
            return
        read = out[1]["$packet"]
        rows = packet_rows(read)
        if not rows:
            return
        old = {k: v for k, v in rows[0].items() if k not in ("RowState",)}
        room = f"R{self.h.next_key() % 100000}"
        packet = delta_packet(read, [(1, old), (8, {"ROOM": room})])
        self.call("BedSave", [{"$packet": packet}, None, m])

    def rename(self):
        name = f"李{self.h.next_key()}"
        m = self.marker()
        ok, out, err = self.call("AdPatModNm", [1002, name, 8, m], {0: 1002, 1: name, 2: 8})
        with self.ledger.lock:
            self.ledger.writes.append(("rename", name, self.outcome(ok, out, 3, m, err)))

    def department(self):
        dep = self.rng.choice([102, 103])
        self.call("AdPatModInDep", [5002, dep, 8, self.marker()], {0: 5002, 1: dep})

    def class_change(self):
        cls = self.rng.choice([1, 12])
        self.call("AdPatModBalCls", [5001, 1, cls, 0, 0, 0, 0, 57, self.marker(), 0, ""], {0: 5001})

    def registration(self):
        self.call("NhSiReg", [5007, 57, 1, 0, self.marker()], {0: 5007})

    def bureau_business(self):
        self.call("NhSiBsn", ["17|3|2026-01-01", 1048576, 0, "", 0], {0: "17|3|2026-01-01"})

    def cancel_admission(self):
        self.call("AdPatCancelIn", [self.rng.choice([5011, 5006]), 8, self.marker()])

    def confirm(self):
        # A change log naming no bill: refused, nothing moves.
        self.call("Confirm", [None, self.marker()])

    def set_params(self):
        code = f"P{self.n % 8}"
        self.call("SetParams", ["SOAK", code, "soak parameter", str(self.seq), "written by the soak", ""],
                  {0: "SOAK", 1: code})

    # -- the loop --

    def run(self):
        self.ensure_object()
        while not self.h.stop.is_set():
            pick = self.rng.uniform(0, self.total_weight)
            for weight, op in self.ops:
                pick -= weight
                if pick <= 0:
                    break
            try:
                op()
            except Exception as e:  # a fault of the harness itself is reported, not hidden
                with self.ledger.lock:
                    self.ledger.lost.append((op.__name__, "harness: " + repr(e)))
            if self.rng.random() < 0.01:
                self.release()
        self.idle.set()
        self.h.paused.wait()
        self.release()
        self.client.close()


# ---------------------------------------------------------------------------
# Faults


def raw_exchange(host, port, payload, read_seconds=10, chunks=None, gap=0.0):
    """Sends bytes (optionally in chunks with a pause between) and returns
    the first line of the answer, or what happened instead."""
    try:
        s = socket.create_connection((host, port), timeout=read_seconds)
    except OSError as e:
        return f"connect failed: {e}"
    try:
        if chunks:
            for c in chunks:
                s.sendall(c)
                time.sleep(gap)
        else:
            s.sendall(payload)
        data = b""
        while b"\r\n" not in data:
            part = s.recv(4096)
            if not part:
                break
            data += part
        line = data.split(b"\r\n", 1)[0].decode("latin-1")
        return line or "closed without an answer"
    except socket.timeout:
        return "no answer within the time"
    except OSError as e:
        return f"connection error: {e.__class__.__name__}"
    finally:
        s.close()


def hostile_requests(token, object_id):
    """(name, bytes, expectation) of what a hostile client sends; each is
    expected to be refused with a 4xx, never to take the host down."""
    auth = f"Authorization: Bearer {token}\r\n".encode()

    def post(path, body, extra=b"", with_auth=True):
        return (f"POST {path} HTTP/1.1\r\nHost: x\r\n".encode() + (auth if with_auth else b"") + extra +
                f"Content-Length: {len(body)}\r\nConnection: close\r\n\r\n".encode() + body)

    invoke = f"/v1/objects/{object_id}/invoke"
    return [
        ("no token", post("/v1/objects", b'{"progid":"OrielPublic.PublicServer"}', with_auth=False)),
        ("wrong token", post("/v1/objects", b'{"progid":"x"}', extra=b"Authorization: Bearer nope\r\n",
                             with_auth=False)),
        ("not JSON", post(invoke, b'{"method": "MsgSend", "args": [')),
        ("unknown method", post(invoke, b'{"method": "NoSuchMethod", "args": []}')),
        ("unknown object", post("/v1/objects/00000000000000000000000000000000/invoke", b'{"method":"PatToDb2"}')),
        ("wrong argument type", post(invoke, b'{"method": "MsgReadSet", "args": ["abc", ""]}')),
        ("too many arguments", post(invoke, b'{"method": "PatToDb2", "args": [1,2,3,4,5,6,7]}')),
        ("invalid UTF-8", post(invoke, b'{"method": "PatToDb2", "args": [1, "\xff\xfe"]}')),
        ("bad base64", post(invoke, b'{"method": "BedSave", "args": [{"$bytes": "!!!"}, null, ""]}')),
        ("bad date", post(invoke, b'{"method": "NhSiUdCd", "args": [{"$date": "2026-02-30"}, "", 0]}')),
        ("huge number", post(invoke, b'{"method": "PatToDb2", "args": [1e400, ""]}')),
        ("packet of garbage", post(invoke, b'{"method": "BedSave", "args": [{"$packet": "<?xml <<<"}, null, ""]}')),
        ("char ref of a surrogate", post(invoke, b'{"method": "BedSave", "args": [{"$packet": '
                                          b'"<DATAPACKET Version=\\"2.0\\"><METADATA><FIELDS><FIELD attrname=\\"A\\" '
                                          b'fieldtype=\\"string\\" WIDTH=\\"9\\"/></FIELDS></METADATA><ROWDATA>'
                                          b'<ROW A=\\"&#xD800;\\"/></ROWDATA></DATAPACKET>"}, null, ""]}')),
        ("SQL text spliced", post(invoke, "{\"method\": \"sChkStfPri\", \"args\": [2, \"BEDSET' OR '1'='1\", \"\"]}"
                                  .encode())),
        ("nesting 60 deep", post(invoke, b'{"method": "PatToDb2", "args": [' + b"[" * 60 + b"]" * 60 + b', ""]}')),
        ("conflicting lengths", b"POST " + invoke.encode() + b" HTTP/1.1\r\nHost: x\r\n" + auth +
         b"Content-Length: 5\r\nContent-Length: 50\r\nConnection: close\r\n\r\n{}{}{"),
        ("length beside chunked", b"POST " + invoke.encode() + b" HTTP/1.1\r\nHost: x\r\n" + auth +
         b"Content-Length: 4\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n0\r\n\r\n"),
        ("negative length", b"POST " + invoke.encode() + b" HTTP/1.1\r\nHost: x\r\n" + auth +
         b"Content-Length: -1\r\nConnection: close\r\n\r\n"),
        ("request line of garbage", b"\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03\r\n\r\n"),
        ("header without end", b"GET /healthz HTTP/1.1\r\nX: " + b"a" * 100000),
    ]


class Faults(threading.Thread):
    """Terminates backends of the server's database sessions every few
    seconds, restarts the cluster once halfway, and sends the hostile
    requests in turn (a slow request head now and then)."""

    def __init__(self, harness):
        super().__init__(daemon=True, name="faults")
        self.h = harness
        self.kills = 0
        self.kill_failures = 0
        self.restarts = []
        self.hostile = {}   # name -> {answer: count}
        self.host_down = []

    def kill_backend(self):
        try:
            killed = self.h.cluster.sql(
                "SELECT count(pg_terminate_backend(pid)) FROM (SELECT pid FROM pg_stat_activity "
                "WHERE datname = 'oriel' AND usename = 'oriel' AND pid <> pg_backend_pid() "
                "ORDER BY random() LIMIT 1) AS victim")
            self.kills += int(killed or 0)
        except Exception:
            self.kill_failures += 1

    def send_hostile(self, name, payload):
        if name == "slow head":
            answer = raw_exchange(self.h.host, self.h.port, None, read_seconds=30,
                                  chunks=[b"GET /heal", b"thz HTTP/1.1\r\n", b"Host: x\r\n"], gap=3.0)
        else:
            answer = raw_exchange(self.h.host, self.h.port, payload)
        status = answer.split(" ")[1] if answer.startswith("HTTP/1.1 ") else answer
        counts = self.hostile.setdefault(name, {})
        counts[status] = counts.get(status, 0) + 1
        if not self.h.alive():
            self.host_down.append(name)
            self.h.stop.set()

    def hostile_loop(self):
        h = self.h
        hostile = hostile_requests(h.token, h.probe_object) + [("slow head", None)]
        turn = 0
        while not h.stop.is_set():
            name, payload = hostile[turn % len(hostile)]
            turn += 1
            self.send_hostile(name, payload)
            h.stop.wait(h.hostile_interval)

    def run(self):
        h = self.h
        sender = threading.Thread(target=self.hostile_loop, daemon=True, name="hostile")
        sender.start()
        restarter = threading.Thread(target=self.restart_once, daemon=True, name="restart")
        restarter.start()
        while not h.stop.wait(h.kill_interval):
            self.kill_backend()
        sender.join(60)
        restarter.join(60)

    def restart_once(self):
        h = self.h
        if h.stop.wait(max(0.0, h.started + h.seconds / 2 - time.monotonic())):
            return
        t0 = time.monotonic()
        try:
            h.cluster.restart()
            self.restarts.append(round(time.monotonic() - t0, 1))
        except Exception as e:
            self.restarts.append(f"failed: {e}")
        print(f"  cluster restarted ({self.restarts[-1]})", flush=True)


# ---------------------------------------------------------------------------
# The run


class Harness:
    def __init__(self, args):
        self.args = args
        self.root = args.root
        self.seed = args.seed
        self.seconds = args.minutes * 60
        self.kill_interval = args.kill_interval
        self.hostile_interval = args.hostile_interval
        self.stop = threading.Event()
        self.paused = threading.Event()
        self.ledger = Ledger()
        self.key_lock = threading.Lock()
        self.key = 1
        self.cluster = Cluster(self.root, args.pgbase)
        self.host = "127.0.0.1"
        self.token = uuid.uuid4().hex
        self.work = args.work
        self.host_proc = None

    def next_key(self):
        with self.key_lock:
            self.key += 1
            return self.key

    def alive(self):
        if self.host_proc.poll() is not None:
            return False
        try:
            c = http.client.HTTPConnection(self.host, self.port, timeout=10)
            c.request("GET", "/healthz")
            ok = c.getresponse().status == 200
            c.close()
            return ok
        except (OSError, http.client.HTTPException):
            return False

    def rss_kb(self):
        with open(f"/proc/{self.host_proc.pid}/status") as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
        return 0

    def prepare_database(self):
        c = self.cluster
        c.sql("DROP DATABASE IF EXISTS oriel WITH (FORCE)", db="postgres")
        c.sql("CREATE DATABASE oriel OWNER oriel TEMPLATE oriel_template", db="postgres")
        c.sql("CREATE TABLE soak_note (id integer PRIMARY KEY, client integer, note varchar(60)); "
              "ALTER TABLE soak_note OWNER TO oriel")

    def start_host(self):
        build = self.args.build
        env = dict(self.cluster.env)
        env.update(ORIEL_REGISTRY=f"{self.work}/registry.reg", ORIEL_WINDIR=f"{self.work}/windir",
                   ORIEL_BUREAU_HOME=f"{self.work}/bureau",
                   LD_LIBRARY_PATH=f"{build}/bureau-sim" + (":" + os.environ["LD_LIBRARY_PATH"]
                                                             if os.environ.get("LD_LIBRARY_PATH") else ""))
        os.makedirs(f"{self.work}/windir", exist_ok=True)
        subprocess.run([self.args.orielctl or f"{build}/tools/orielctl", "register", f"{build}/server/OrielPublic.so"], env=env, check=True,
                       capture_output=True)
        self.host_log = open(f"{self.work}/orielhost.log", "w")
        self.host_proc = subprocess.Popen(
            [f"{build}/host/orielhost", "--listen", "127.0.0.1:0", "--token", self.token,
             "--threads", str(self.args.clients + 24), "--max-objects", str(self.args.clients * 2 + 16)],
            env=env, stdout=subprocess.PIPE, stderr=self.host_log, text=True)
        line = self.host_proc.stdout.readline()
        m = re.search(r"listening on http://([\d.]+):(\d+)", line)
        if not m:
            raise RuntimeError(f"orielhost did not start: {line!r}; see {self.work}/orielhost.log")
        self.port = int(m.group(2))

    def note_packet_from_server(self):
        c = Client(self.host, self.port, self.token)
        a = c.request("POST", "/v1/objects", {"progid": "OrielPublic.PublicServer"})
        self.probe_object = a.body["id"]
        r = c.request("POST", f"/v1/objects/{self.probe_object}/invoke",
                      {"method": "sGetData", "args": ["SELECT * FROM SOAK_NOTE WHERE 1 = 0", None, ""]})
        self.note_packet = r.body["args"][1]["$packet"]
        c.close()

    def server_sessions(self, only_in_transaction=False):
        cond = " AND state LIKE 'idle in transaction%'" if only_in_transaction else ""
        return int(self.cluster.sql("SELECT count(*) FROM pg_stat_activity WHERE datname = 'oriel' "
                                    "AND usename = 'oriel'" + cond))

    def run(self):
        a = self.args
        self.prepare_database()
        self.start_host()
        self.note_packet_from_server()
        print(f"soak: {a.clients} clients for {a.minutes} min against orielhost pid {self.host_proc.pid} "
              f"on port {self.port}, database cluster {self.cluster.base} (port {self.cluster.port})", flush=True)
        workers = [Worker(n, self) for n in range(a.clients)]
        self.started = time.monotonic()
        for w in workers:
            w.start()
        faults = Faults(self)
        faults.start()

        rounds = []
        round_seconds = self.seconds / a.rounds
        last_calls = 0
        for r in range(a.rounds):
            if self.stop.wait(round_seconds):
                break
            with self.ledger.lock:
                calls = self.ledger.answered
                lat = sorted(self.ledger.latencies[last_calls:])
            rss = self.rss_kb() if self.host_proc.poll() is None else 0
            p50 = lat[len(lat) // 2] * 1000 if lat else 0
            p99 = lat[int(len(lat) * 0.99)] * 1000 if lat else 0
            rounds.append({"round": r + 1, "calls": calls - last_calls, "rss_mb": rss / 1024, "p50": p50, "p99": p99,
                           "sessions": self.server_sessions()})
            print(f"  round {r + 1:2}: {calls - last_calls:7} calls, p50 {p50:7.1f} ms, p99 {p99:8.1f} ms, "
                  f"host RSS {rss / 1024:7.1f} MB, server sessions {rounds[-1]['sessions']}", flush=True)
            last_calls = calls
        self.stop.set()
        faults.join(60)

        # Clients stopped with their objects still live: no session may sit
        # inside a transaction.
        for w in workers:
            w.idle.wait(180)
        time.sleep(1)
        open_tx_live = self.server_sessions(only_in_transaction=True)
        self.paused.set()
        for w in workers:
            w.join(120)
        stuck = [w.name for w in workers if w.is_alive()]
        # The probe object goes too; then every session of the server must end.
        try:
            Client(self.host, self.port, self.token).request("DELETE", f"/v1/objects/{self.probe_object}")
        except Exception:
            pass
        deadline = time.monotonic() + 20
        sessions = self.server_sessions()
        while sessions and time.monotonic() < deadline:
            time.sleep(0.5)
            sessions = self.server_sessions()
        open_tx = self.server_sessions(only_in_transaction=True)
        alive = self.alive()
        health = None
        if alive:
            c = http.client.HTTPConnection(self.host, self.port, timeout=10)
            c.request("GET", "/healthz")
            health = json.loads(c.getresponse().read())
            c.close()
        return self.report(rounds, faults, open_tx_live, open_tx, sessions, alive, health, stuck)

    # -- checks --

    def check_writes(self):
        c = self.cluster
        bad = []
        doubt = {"note": 0, "message": 0, "rename": 0}
        notes = {int(k): 1 for k in c.sql("SELECT id FROM soak_note").split()}
        messages = {}
        for line in c.sql("SELECT subject, count(*) FROM messages WHERE subject LIKE 'soak %' GROUP BY subject")\
                .splitlines():
            subject, n = line.rsplit("|", 1)
            messages[subject] = int(n)
        renames = {}
        for line in c.sql("SELECT dspt FROM actionlog WHERE actcode = 'CHGPATNM'").splitlines():
            m = re.search(r"改为(李\d+)$", line)
            if m:
                renames[m.group(1)] = renames.get(m.group(1), 0) + 1
        for kind, key, outcome in self.ledger.writes:
            if kind == "note":
                have = notes.get(key, 0)
                whole = 1
            elif kind == "message":
                have = messages.get(key, 0)
                whole = 2
            else:
                have = renames.get(key, 0)
                whole = 1
            if have not in (0, whole):
                bad.append((kind, key, outcome, f"{have} of {whole} rows"))
            elif outcome == "ok" and have != whole:
                bad.append((kind, key, outcome, "answered as saved but absent"))
            elif outcome == "failed" and have:
                bad.append((kind, key, outcome, "answered as failed but present"))
            elif outcome == "doubt":
                doubt[kind] += 1
        return bad, doubt

    def report(self, rounds, faults, open_tx_live, open_tx, sessions, alive, health, stuck):
        L = self.ledger
        lat = sorted(L.latencies)
        failures = sum(f for _, f, _ in L.by_method.values())
        bad_writes, doubt = self.check_writes()
        rss = [r["rss_mb"] for r in rounds]
        # Flat: after the first two rounds (warm-up: pools, caches, the
        # packet buffers of the biggest replies) no round ends more than
        # 32 MB or 10 % above the second.
        base = rss[1] if len(rss) > 1 else (rss[0] if rss else 0)
        growth = max(rss[2:], default=base) - base
        memory_flat = growth <= max(32.0, base * 0.10)
        print()
        print(f"calls sent {L.sent}, answered {L.answered}, lost {len(L.lost)}, crossed {len(L.crossed)}")
        print(f"method failures (COM errors answered with 200) {failures}; HTTP errors {L.http_errors}")
        if lat:
            print(f"latency p50 {lat[len(lat) // 2] * 1000:.1f} ms, p99 {lat[int(len(lat) * 0.99)] * 1000:.1f} ms, "
                  f"max {lat[-1] * 1000:.1f} ms; {L.answered / self.seconds:.1f} calls/s")
        print(f"objects created {L.objects_created}, released {L.objects_released}")
        print(f"faults: {faults.kills} backends terminated ({faults.kill_failures} attempts failed), "
              f"cluster restarts {faults.restarts} (seconds each)")
        print("hostile requests (answer: count):")
        for name, counts in faults.hostile.items():
            print(f"  {name:26} {counts}")
        print("per method: calls, COM failures, p50 and p99 in ms")
        for method, (n, f, times) in sorted(L.by_method.items()):
            times.sort()
            print(f"  {method:16} {n:7} {f:7} {times[len(times) // 2] * 1000:9.1f} {times[int(len(times) * 0.99)] * 1000:9.1f}")
        invariants = {
            "no call lost": not L.lost,
            "no call answered twice or crossed": not L.crossed,
            "no transaction left open (objects live)": open_tx_live == 0,
            "no transaction left open (objects released)": open_tx == 0,
            "database sessions back to zero": sessions == 0,
            "host objects back to zero": bool(health) and health.get("objects") == 0,
            "host memory flat between rounds": memory_flat,
            "every write whole or absent": not bad_writes,
            "host alive after every hostile request": alive and not faults.host_down,
            "every client finished": not stuck,
            "the cluster was restarted once": len(faults.restarts) == 1 and not isinstance(faults.restarts[0], str),
        }
        print(f"writes checked: {len(L.writes)} ({doubt} in doubt: connection cut during the call)")
        print(f"host memory: {', '.join(f'{x:.1f}' for x in rss)} MB by round; growth after round 2: {growth:.1f} MB")
        print("invariants:")
        for name, held in invariants.items():
            print(f"  {'held  ' if held else 'BROKEN'} {name}")
        for what, items in (("lost", L.lost), ("crossed", L.crossed), ("bad writes", bad_writes),
                            ("5xx answer", L.server_faults),
                            ("host down after", faults.host_down), ("stuck", stuck)):
            for item in items[:10]:
                print(f"  {what}: {item}")
        return all(invariants.values())

    def finale(self):
        """The heaviest hostile requests, once, after the checks: a body of
        deep brackets, and a body of 25 million zeros. The host must refuse
        both and live; its peak resident size is reported."""
        if not self.alive():
            return False
        results = []
        cases = [("90 000 nested arrays", b'{"method": "PatToDb2", "args": [' + b"[" * 90000 + b"]" * 90000 + b', ""]}'),
                 ("70 000 nested objects", b'{"method": "PatToDb2", "args": [' + b'{"a":' * 70000 + b"1" +
                  b"}" * 70000 + b', ""]}'),
                 ("25 million zeros", b'{"method": "PatToDb2", "args": [[' + b"0," * 24999999 + b'0], ""]}')]
        c = Client(self.host, self.port, self.token)
        probe = c.request("POST", "/v1/objects", {"progid": "OrielPublic.PublicServer"}).body["id"]
        c.close()
        survived = True
        for name, body in cases:
            before = self.peak_kb()
            head = (f"POST /v1/objects/{probe}/invoke HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer {self.token}\r\n"
                    f"Content-Length: {len(body)}\r\nConnection: close\r\n\r\n").encode()
            answer = raw_exchange(self.host, self.port, head + body, read_seconds=120)
            alive = self.alive()
            peak = self.peak_kb() if alive else 0
            results.append(f"  {name:24} answer {answer!r:40} host {'alive' if alive else 'DEAD'}"
                           + (f", peak RSS {before / 1024:.0f} -> {peak / 1024:.0f} MB" if alive else
                              f" (exit status {self.host_proc.poll()})"))
            if not alive:
                survived = False
                break
        print("finale (hostile bodies of the hardening issue):")
        print("\n".join(results))
        print(f"  {'held  ' if survived else 'BROKEN'} host alive after the finale")
        return survived

    def peak_kb(self):
        with open(f"/proc/{self.host_proc.pid}/status") as f:
            for line in f:
                if line.startswith("VmHWM:"):
                    return int(line.split()[1])
        return 0

    def close(self):
        if self.host_proc and self.host_proc.poll() is None:
            self.host_proc.send_signal(signal.SIGTERM)
            try:
                self.host_proc.wait(60)
            except subprocess.TimeoutExpired:
                self.host_proc.kill()


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--clients", type=int, default=64)
    p.add_argument("--minutes", type=float, default=10)
    p.add_argument("--rounds", type=int, default=10, help="memory and latency samples (default 10)")
    p.add_argument("--kill-interval", type=float, default=5.0, help="seconds between backend kills")
    p.add_argument("--hostile-interval", type=float, default=1.0, help="seconds between hostile requests")
    p.add_argument("--seed", type=int, default=1)
    p.add_argument("--no-finale", action="store_true", help="leave out the bodies that crash today's host")
    p.add_argument("--root", required=True)
    p.add_argument("--build", required=True)
    p.add_argument("--pgbase", required=True)
    p.add_argument("--work", required=True)
    p.add_argument("--orielctl", help="the orielctl that registers the server (default: the build's)")
    args = p.parse_args()
    h = Harness(args)
    try:
        ok = h.run()
        if not args.no_finale:
            ok = h.finale() and ok
    finally:
        h.close()
    sys.exit(0 if ok else 1)


if __name__ == "__main__":
    main()
