"""A throwaway public key infrastructure for signing tests, made with openssl: a certification
authority with a code-signing certificate (a PKCS#12 file with its password in a file), and an RFC
3161 time-stamp authority of its own CA that answers on 127.0.0.1 through openssl ts -reply."""
import dataclasses
import http.server
import secrets
import subprocess
import tempfile
import threading

LEAF_EXTENSIONS = "basicConstraints = critical, CA:FALSE\nkeyUsage = critical, digitalSignature\n"
CODE_SIGNING = LEAF_EXTENSIONS + "extendedKeyUsage = critical, codeSigning\n"
TIME_STAMPING = LEAF_EXTENSIONS + "extendedKeyUsage = critical, timeStamping\n"


def openssl(*arguments):
    subprocess.run(["openssl", *map(str, arguments)], check=True, capture_output=True)


def authority(folder, name):
    """A self-signed CA: its key and certificate files."""
    key, certificate = folder / f"{name}.key", folder / f"{name}.pem"
    openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", certificate, "-days", "30",
            "-subj", f"/CN={name}", "-addext", "basicConstraints=critical,CA:TRUE",
            "-addext", "keyUsage=critical,keyCertSign,cRLSign")
    return key, certificate


def issue(folder, ca, name, extensions):
    """A certificate that the CA signs for a new key: the key's and the certificate's files."""
    ca_key, ca_certificate = ca
    key, request, certificate = (folder / f"{name}{suffix}" for suffix in (".key", ".csr", ".pem"))
    extensions_file = folder / f"{name}.ext"
    extensions_file.write_text(extensions)
    openssl("req", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", request, "-subj", f"/CN={name}")
    openssl("x509", "-req", "-in", request, "-CA", ca_certificate, "-CAkey", ca_key, "-CAcreateserial",
            "-days", "30", "-extfile", extensions_file, "-out", certificate)
    return key, certificate


@dataclasses.dataclass
class CodeSigning:
    """What a release machine is given (pfx, password_file) and what a till trusts (ca)."""
    ca: object
    pfx: object
    password_file: object
    password: str


def code_signing(folder):
    ca = authority(folder, "ZELKA test code-signing CA")
    key, certificate = issue(folder, ca, "ZELKA proxy test publisher", CODE_SIGNING)
    password = secrets.token_urlsafe(24)
    password_file = folder / "password.txt"
    password_file.write_text(password)
    pfx = folder / "publisher.pfx"
    openssl("pkcs12", "-export", "-inkey", key, "-in", certificate, "-certfile", ca[1], "-out", pfx,
            "-passout", f"file:{password_file}")
    return CodeSigning(ca=ca[1], pfx=pfx, password_file=password_file, password=password)


TSA_CONFIG = """[ tsa ]
default_tsa = zelka_test_tsa
[ zelka_test_tsa ]
serial = {folder}/tsa-serial
signer_cert = {certificate}
certs = {ca}
signer_key = {key}
signer_digest = sha256
default_policy = 1.3.6.1.4.1.4146.2.3
digests = sha256, sha384, sha512
accuracy = secs:1
ess_cert_id_alg = sha256
"""


class TimeStampAuthority:
    """openssl ts -reply behind an HTTP server on 127.0.0.1, for as long as the object is open;
    requests counts the time stamps it gave."""

    def __init__(self, folder):
        self.folder = folder
        ca = authority(folder, "ZELKA test time-stamping CA")
        self.ca = ca[1]
        key, certificate = issue(folder, ca, "ZELKA test TSA", TIME_STAMPING)
        (folder / "tsa-serial").write_text("01\n")
        self.config = folder / "tsa.cnf"
        self.config.write_text(TSA_CONFIG.format(folder=folder, certificate=certificate, ca=self.ca, key=key))
        self.requests = 0
        self.lock = threading.Lock()
        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), self.handler())
        self.url = f"http://127.0.0.1:{self.server.server_address[1]}/"
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    def reply(self, query):
        # One reply at a time: openssl ts keeps its serial number in a file.
        with self.lock, tempfile.TemporaryDirectory(dir=self.folder) as work:
            query_file, reply_file = f"{work}/query.tsq", f"{work}/reply.tsr"
            with open(query_file, "wb") as file:
                file.write(query)
            openssl("ts", "-reply", "-config", self.config, "-queryfile", query_file, "-out", reply_file)
            self.requests += 1
            with open(reply_file, "rb") as file:
                return file.read()

    def handler(self):
        tsa = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_POST(self):
                query = self.rfile.read(int(self.headers["Content-Length"]))
                body = tsa.reply(query)
                self.send_response(200)
                self.send_header("Content-Type", "application/timestamp-reply")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def log_message(self, *arguments):
                pass

        return Handler

    def close(self):
        self.server.shutdown()
        self.server.server_close()
        self.thread.join()
