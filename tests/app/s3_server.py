#!/usr/bin/python3
"""A small S3-compatible object store for the tests.

    s3_server.py ROOT LOG ACCESS_KEY SECRET_KEY

Listens on a free port of 127.0.0.1 and prints it as the first line on
standard output. Each folder under ROOT is a bucket, each file under it an
object, addressed by path (/BUCKET/KEY). Answers HEAD, GET (ranges honoured),
PUT of whole objects, multipart uploads and the bucket listing, only to
requests signed with AWS Signature Version 4 by the one key pair given.
Each request is logged to LOG as "METHOD STATUS RANGE BYTES PATH", BYTES
being the body bytes sent.
"""

import datetime
import email.utils
import hashlib
import hmac
import http.server
import os
import re
import sys
import threading
import urllib.parse
import uuid
from xml.sax.saxutils import escape

ROOT = os.path.abspath(sys.argv[1])
LOG = open(sys.argv[2], "a", buffering=1)
ACCESS_KEY = sys.argv[3]
SECRET_KEY = sys.argv[4]
lock = threading.Lock()
etags = {}  # (file, size, mtime) -> ETag, the objects being large
uploads = {}  # upload id -> (bucket, key, {part number: bytes})

EMPTY_SHA256 = hashlib.sha256(b"").hexdigest()
UNRESERVED = "-_.~"


def log(method, status, rng, sent, path):
    with lock:
        LOG.write("%s %s %s %d %s\n" % (method, status, rng or "-", sent, path))


def uri_encode(text, slash_too):
    return urllib.parse.quote(text, safe=UNRESERVED if slash_too else UNRESERVED + "/")


def hmac_sha256(key, text):
    return hmac.new(key, text.encode("utf-8"), hashlib.sha256).digest()


class Refusal(Exception):
    def __init__(self, status, code, message):
        super().__init__(message)
        self.status = status
        self.code = code
        self.message = message


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    # --- replies -------------------------------------------------------

    def reply(self, status, body=b"", headers=(), length=None):
        sent = 0 if self.command == "HEAD" else len(body)
        log(self.command, status, self.headers.get("Range"), sent, self.raw_path)
        self.send_response(status)
        self.send_header("x-amz-request-id", self.request_id)
        for key, value in headers:
            self.send_header(key, value)
        self.send_header("Content-Length", str(len(body) if length is None else length))
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)

    def error(self, refusal):
        body = ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Error><Code>%s</Code><Message>%s</Message>"
                "<Resource>%s</Resource><RequestId>%s</RequestId></Error>"
                % (refusal.code, escape(refusal.message), escape(self.raw_path), self.request_id)).encode()
        self.reply(refusal.status, body, [("Content-Type", "application/xml")])

    def xml(self, text):
        body = ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n" + text).encode()
        self.reply(200, body, [("Content-Type", "application/xml")])

    # --- signature -----------------------------------------------------

    def verify(self, payload):
        auth = self.headers.get("Authorization", "")
        m = re.match(r"AWS4-HMAC-SHA256 Credential=([^,]+),\s*SignedHeaders=([^,]+),\s*Signature=([0-9a-f]+)$",
                     auth.strip())
        if not m:
            raise Refusal(403, "AccessDenied", "Access Denied")
        credential, signed, signature = m.groups()
        scope = credential.split("/")
        if len(scope) != 5 or scope[3] != "s3" or scope[4] != "aws4_request":
            raise Refusal(400, "AuthorizationHeaderMalformed", "The authorization header is malformed.")
        if scope[0] != ACCESS_KEY:
            raise Refusal(403, "InvalidAccessKeyId",
                          "The AWS Access Key Id you provided does not exist in our records.")
        stamp = self.headers.get("x-amz-date", "")
        if not stamp.startswith(scope[1]):
            raise Refusal(403, "SignatureDoesNotMatch", "The request date does not match the credential scope.")
        claimed = self.headers.get("x-amz-content-sha256", "")
        if not claimed:
            raise Refusal(400, "InvalidRequest", "Missing required header for this request: x-amz-content-sha256")
        if claimed != "UNSIGNED-PAYLOAD" and claimed != hashlib.sha256(payload).hexdigest():
            raise Refusal(400, "XAmzContentSHA256Mismatch",
                          "The provided 'x-amz-content-sha256' header does not match what was computed.")

        path, _, query = self.raw_path.partition("?")
        canonical_uri = uri_encode(urllib.parse.unquote(path), False)
        pairs = []
        for item in query.split("&") if query else []:
            name, _, value = item.partition("=")
            pairs.append((uri_encode(urllib.parse.unquote_plus(name), True),
                          uri_encode(urllib.parse.unquote_plus(value), True)))
        canonical_query = "&".join("%s=%s" % p for p in sorted(pairs))
        names = signed.split(";")
        lines = []
        for name in names:
            values = self.headers.get_all(name) or []
            lines.append("%s:%s\n" % (name, ",".join(" ".join(v.split()) for v in values)))
        canonical = "\n".join([self.command, canonical_uri, canonical_query, "".join(lines), signed, claimed])
        to_sign = "\n".join(["AWS4-HMAC-SHA256", stamp, "/".join(scope[1:]),
                             hashlib.sha256(canonical.encode("utf-8")).hexdigest()])
        key = ("AWS4" + SECRET_KEY).encode("utf-8")
        for part in scope[1:]:
            key = hmac_sha256(key, part)
        expected = hmac.new(key, to_sign.encode("utf-8"), hashlib.sha256).hexdigest()
        if "host" not in names or not hmac.compare_digest(expected, signature):
            raise Refusal(403, "SignatureDoesNotMatch",
                          "The request signature we calculated does not match the signature you provided. "
                          "Check your key and signing method.")

    # --- addressing ----------------------------------------------------

    def target(self):
        path, _, query = self.raw_path.partition("?")
        parts = urllib.parse.unquote(path).lstrip("/").split("/", 1)
        bucket, key = parts[0], parts[1] if len(parts) > 1 else ""
        params = dict(urllib.parse.parse_qsl(query, keep_blank_values=True))
        folder = os.path.join(ROOT, bucket)
        if not bucket or "/" in bucket or bucket in (".", "..") or not os.path.isdir(folder):
            raise Refusal(404, "NoSuchBucket", "The specified bucket does not exist")
        file = os.path.normpath(os.path.join(folder, key))
        if key and not file.startswith(folder + os.sep):
            raise Refusal(400, "InvalidArgument", "Invalid key")
        return bucket, key, folder, file, params

    def handle_one(self, handler):
        self.request_id = uuid.uuid4().hex[:16].upper()
        self.raw_path = self.path
        length = int(self.headers.get("Content-Length") or 0)
        payload = self.rfile.read(length) if length else b""
        try:
            self.verify(payload)
            handler(payload, *self.target())
        except Refusal as refusal:
            self.error(refusal)

    # --- operations ----------------------------------------------------

    def object_headers(self, file):
        info = os.stat(file)
        stamp = (file, info.st_size, info.st_mtime_ns)
        with lock:
            etag = etags.get(stamp)
        if not etag:
            with open(file, "rb") as f:
                etag = '"%s"' % hashlib.md5(f.read()).hexdigest()
            with lock:
                etags[stamp] = etag
        return info.st_size, [("ETag", etag), ("Last-Modified", email.utils.formatdate(info.st_mtime, usegmt=True)),
                              ("Accept-Ranges", "bytes"), ("Content-Type", "application/octet-stream")]

    def read(self, payload, bucket, key, folder, file, params):
        if not key:
            self.listing(bucket, folder, params)
            return
        if not os.path.isfile(file):
            raise Refusal(404, "NoSuchKey", "The specified key does not exist.")
        total, headers = self.object_headers(file)
        rng = self.headers.get("Range")
        m = re.match(r"bytes=(\d*)-(\d*)$", rng or "")
        if not m or (not m.group(1) and not m.group(2)):
            if self.command == "HEAD":
                self.reply(200, b"", headers, length=total)
            else:
                with open(file, "rb") as f:
                    self.reply(200, f.read(), headers)
            return
        if m.group(1):
            start = int(m.group(1))
            end = min(int(m.group(2)), total - 1) if m.group(2) else total - 1
        else:
            start, end = max(total - int(m.group(2)), 0), total - 1
        if start >= total or end < start:
            raise Refusal(416, "InvalidRange", "The requested range is not satisfiable")
        with open(file, "rb") as f:
            f.seek(start)
            body = f.read(end - start + 1)
        headers.append(("Content-Range", "bytes %d-%d/%d" % (start, end, total)))
        if self.command == "HEAD":
            self.reply(206, b"", headers, length=len(body))
        else:
            self.reply(206, body, headers)

    def listing(self, bucket, folder, params):
        prefix = params.get("prefix", "")
        delimiter = params.get("delimiter", "")
        keys = []
        for base, _, files in os.walk(folder):
            for name in files:
                keys.append(os.path.relpath(os.path.join(base, name), folder).replace(os.sep, "/"))
        contents, prefixes = [], set()
        for key in sorted(keys):
            if not key.startswith(prefix):
                continue
            rest = key[len(prefix):]
            if delimiter and delimiter in rest:
                prefixes.add(prefix + rest.split(delimiter, 1)[0] + delimiter)
                continue
            size, headers = self.object_headers(os.path.join(folder, key))
            head = dict(headers)
            contents.append("<Contents><Key>%s</Key><LastModified>%s</LastModified><ETag>%s</ETag>"
                            "<Size>%d</Size><StorageClass>STANDARD</StorageClass></Contents>"
                            % (escape(key), self.iso_time(os.path.join(folder, key)), escape(head["ETag"]), size))
        common = "".join("<CommonPrefixes><Prefix>%s</Prefix></CommonPrefixes>" % escape(p) for p in sorted(prefixes))
        extra = ("<KeyCount>%d</KeyCount>" % (len(contents) + len(prefixes))) if params.get("list-type") == "2" else ""
        self.xml("<ListBucketResult xmlns=\"http://s3.amazonaws.com/doc/2006-03-01/\"><Name>%s</Name>"
                 "<Prefix>%s</Prefix>%s<MaxKeys>1000</MaxKeys><Delimiter>%s</Delimiter><IsTruncated>false</IsTruncated>"
                 "%s%s</ListBucketResult>" % (escape(bucket), escape(prefix), extra, escape(delimiter),
                                              "".join(contents), common))

    @staticmethod
    def iso_time(file):
        t = datetime.datetime.fromtimestamp(os.stat(file).st_mtime, datetime.timezone.utc)
        return t.strftime("%Y-%m-%dT%H:%M:%S.000Z")

    def write(self, payload, bucket, key, folder, file, params):
        if not key:
            raise Refusal(400, "InvalidRequest", "An object key is required")
        if "uploadId" in params:
            with lock:
                upload = uploads.get(params["uploadId"])
                if not upload:
                    raise Refusal(404, "NoSuchUpload", "The specified upload does not exist.")
                upload[2][int(params.get("partNumber", "0"))] = payload
            self.reply(200, b"", [("ETag", '"%s"' % hashlib.md5(payload).hexdigest())])
            return
        os.makedirs(os.path.dirname(file), exist_ok=True)
        with open(file + ".part", "wb") as f:
            f.write(payload)
        os.replace(file + ".part", file)
        self.reply(200, b"", [("ETag", '"%s"' % hashlib.md5(payload).hexdigest())])

    def post(self, payload, bucket, key, folder, file, params):
        if "uploads" in params:
            upload_id = uuid.uuid4().hex
            with lock:
                uploads[upload_id] = (bucket, key, {})
            self.xml("<InitiateMultipartUploadResult><Bucket>%s</Bucket><Key>%s</Key><UploadId>%s</UploadId>"
                     "</InitiateMultipartUploadResult>" % (escape(bucket), escape(key), upload_id))
            return
        if "uploadId" in params:
            with lock:
                upload = uploads.pop(params["uploadId"], None)
            if not upload:
                raise Refusal(404, "NoSuchUpload", "The specified upload does not exist.")
            data = b"".join(upload[2][n] for n in sorted(upload[2]))
            os.makedirs(os.path.dirname(file), exist_ok=True)
            with open(file + ".part", "wb") as f:
                f.write(data)
            os.replace(file + ".part", file)
            self.xml("<CompleteMultipartUploadResult><Bucket>%s</Bucket><Key>%s</Key><ETag>\"%s-%d\"</ETag>"
                     "</CompleteMultipartUploadResult>"
                     % (escape(bucket), escape(key), hashlib.md5(data).hexdigest(), len(upload[2])))
            return
        raise Refusal(400, "InvalidRequest", "Unsupported request")

    def delete(self, payload, bucket, key, folder, file, params):
        if "uploadId" in params:
            with lock:
                uploads.pop(params["uploadId"], None)
        elif key and os.path.isfile(file):
            os.remove(file)
        self.reply(204)

    def do_HEAD(self):
        self.handle_one(self.read)

    def do_GET(self):
        self.handle_one(self.read)

    def do_PUT(self):
        self.handle_one(self.write)

    def do_POST(self):
        self.handle_one(self.post)

    def do_DELETE(self):
        self.handle_one(self.delete)


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True

    def handle_error(self, request, client_address):
        # Clients hanging up mid-reply are no concern of the tests.
        pass


server = Server(("127.0.0.1", 0), Handler)
print(server.server_address[1], flush=True)
server.serve_forever()
