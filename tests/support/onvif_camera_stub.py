#!/usr/bin/env python3
"""A stand-in IP camera for the tests: WS-Discovery (Hello when it starts, ProbeMatches to probes)
and the ONVIF device and media services over HTTP (GetDeviceInformation, GetCapabilities,
GetHostname, GetProfiles, GetSnapshotUri, GetStreamUri), each request checked for a valid
WS-Security UsernameToken digest. The two URI requests answer with --snapshot-uri and --stream-uri
as given (a fault when not given), whatever address they name.

Usage: onvif_camera_stub.py --port N [--cameras K] [--user U --password P] [--hostname NAME]
       [--fault none|hang|noprofiles|wrongdigest|oversized|hostile|filexaddr] [--no-hello]
       [--snapshot-uri URI] [--stream-uri URI] [--log FILE]
K cameras serve on ports N .. N+K-1 of 127.0.0.1 (hostnames NAME, NAME-2, ...). Every request is
appended to FILE as one JSON line: {"port", "path", "action", "user", "digest_ok"}. "ready" is
printed once everything listens. Standard library only.
"""
import argparse
import base64
import hashlib
import http.server
import json
import socket
import struct
import sys
import threading
import time
import uuid
import xml.etree.ElementTree as ET
from xml.sax.saxutils import escape

GROUP = "239.255.255.250"
WSD_PORT = 3702
NS = {
    "s": "http://www.w3.org/2003/05/soap-envelope",
    "a": "http://schemas.xmlsoap.org/ws/2004/08/addressing",
    "d": "http://schemas.xmlsoap.org/ws/2005/04/discovery",
    "wsse": "http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-secext-1.0.xsd",
    "wsu": "http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-utility-1.0.xsd",
}
ENVELOPE = ('<?xml version="1.0" encoding="UTF-8"?>'
            '<s:Envelope xmlns:s="http://www.w3.org/2003/05/soap-envelope"'
            ' xmlns:a="http://schemas.xmlsoap.org/ws/2004/08/addressing"'
            ' xmlns:d="http://schemas.xmlsoap.org/ws/2005/04/discovery"'
            ' xmlns:dn="http://www.onvif.org/ver10/network/wsdl"'
            ' xmlns:tds="http://www.onvif.org/ver10/device/wsdl"'
            ' xmlns:trt="http://www.onvif.org/ver10/media/wsdl"'
            ' xmlns:tt="http://www.onvif.org/ver10/schema"'
            ' xmlns:ter="http://www.onvif.org/ver10/error">'
            '<s:Header>{header}</s:Header><s:Body>{body}</s:Body></s:Envelope>')
HOSTILE = ('<?xml version="1.0"?><!DOCTYPE s:Envelope [<!ENTITY a "aaaaaaaaaa">'
           '<!ENTITY b "&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;"><!ENTITY c "&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;">]>'
           '<s:Envelope xmlns:s="http://www.w3.org/2003/05/soap-envelope"><s:Body>'
           '<tds:GetHostnameResponse xmlns:tds="http://www.onvif.org/ver10/device/wsdl"><tds:HostnameInformation>'
           '<Name xmlns="http://www.onvif.org/ver10/schema">&c;</Name></tds:HostnameInformation>'
           '</tds:GetHostnameResponse></s:Body></s:Envelope>')

log_lock = threading.Lock()


class Camera:
    def __init__(self, opts, index):
        self.opts = opts
        self.port = opts.port + index
        self.hostname = opts.hostname if index == 0 else "%s-%d" % (opts.hostname, index + 1)
        self.uuid = str(uuid.uuid4())
        base = "http://127.0.0.1:%d" % self.port
        self.device_url = base + "/onvif/device_service"
        self.media_url = base + "/onvif/media_service"

    def log(self, record):
        if not self.opts.log:
            return
        record["port"] = self.port
        with log_lock, open(self.opts.log, "a") as f:
            f.write(json.dumps(record) + "\n")

    def discovery_fields(self):
        return ('<a:EndpointReference><a:Address>urn:uuid:%s</a:Address></a:EndpointReference>'
                '<d:Types>dn:NetworkVideoTransmitter</d:Types>'
                '<d:Scopes>onvif://www.onvif.org/type/video_encoder onvif://www.onvif.org/name/%s</d:Scopes>'
                '<d:XAddrs>%s</d:XAddrs><d:MetadataVersion>1</d:MetadataVersion>'
                % (self.uuid, self.hostname, self.device_url))

    def hello(self):
        header = ('<a:Action>http://schemas.xmlsoap.org/ws/2005/04/discovery/Hello</a:Action>'
                  '<a:MessageID>urn:uuid:%s</a:MessageID><a:To>urn:schemas-xmlsoap-org:ws:2005:04:discovery</a:To>'
                  % uuid.uuid4())
        return ENVELOPE.format(header=header, body="<d:Hello>%s</d:Hello>" % self.discovery_fields())

    def probe_matches(self, relates_to):
        header = ('<a:Action>http://schemas.xmlsoap.org/ws/2005/04/discovery/ProbeMatches</a:Action>'
                  '<a:MessageID>urn:uuid:%s</a:MessageID><a:RelatesTo>%s</a:RelatesTo>'
                  '<a:To>http://schemas.xmlsoap.org/ws/2004/08/addressing/role/anonymous</a:To>'
                  % (uuid.uuid4(), relates_to))
        return ENVELOPE.format(header=header,
                               body="<d:ProbeMatches><d:ProbeMatch>%s</d:ProbeMatch></d:ProbeMatches>"
                               % self.discovery_fields())

    # The UsernameToken check: (user, ok). Without a configured password every request passes.
    def check_token(self, root):
        token = root.find("s:Header/wsse:Security/wsse:UsernameToken", NS)
        if token is None:
            return None, not self.opts.password
        user = token.findtext("wsse:Username", "", NS)
        digest = token.findtext("wsse:Password", "", NS)
        nonce = base64.b64decode(token.findtext("wsse:Nonce", "", NS) or "")
        created = token.findtext("wsu:Created", "", NS)
        want = base64.b64encode(hashlib.sha1(nonce + created.encode() + self.opts.password.encode()).digest())
        ok = user == self.opts.user and digest.encode() == want and len(nonce) == 16
        if self.opts.fault == "wrongdigest":
            ok = False
        return user, ok

    def answer(self, action):
        xaddr = "file:///etc/passwd" if self.opts.fault == "filexaddr" else None
        if action == "GetDeviceInformation":
            return ("<tds:GetDeviceInformationResponse><tds:Manufacturer>Stub</tds:Manufacturer>"
                    "<tds:Model>S1</tds:Model><tds:FirmwareVersion>1.0</tds:FirmwareVersion>"
                    "<tds:SerialNumber>%s</tds:SerialNumber><tds:HardwareId>1</tds:HardwareId>"
                    "</tds:GetDeviceInformationResponse>" % self.uuid)
        if action == "GetCapabilities":
            return ("<tds:GetCapabilitiesResponse><tds:Capabilities>"
                    "<tt:Analytics><tt:XAddr>%s</tt:XAddr></tt:Analytics>"
                    "<tt:Device><tt:XAddr>%s</tt:XAddr></tt:Device>"
                    "<tt:Media><tt:XAddr>%s</tt:XAddr></tt:Media>"
                    "</tds:Capabilities></tds:GetCapabilitiesResponse>"
                    % (self.device_url, xaddr or self.device_url, xaddr or self.media_url))
        if action == "GetHostname":
            return ("<tds:GetHostnameResponse><tds:HostnameInformation><tt:FromDHCP>false</tt:FromDHCP>"
                    "<tt:Name>%s</tt:Name></tds:HostnameInformation></tds:GetHostnameResponse>" % self.hostname)
        if action == "GetProfiles" and self.opts.fault != "noprofiles":
            return ('<trt:GetProfilesResponse><trt:Profiles token="profile_1" fixed="true"><tt:Name>main</tt:Name>'
                    '</trt:Profiles><trt:Profiles token="profile_2"><tt:Name>sub</tt:Name></trt:Profiles>'
                    '</trt:GetProfilesResponse>')
        if action == "GetSnapshotUri" and self.opts.snapshot_uri:
            return ("<trt:GetSnapshotUriResponse><trt:MediaUri><tt:Uri>%s</tt:Uri>"
                    "<tt:InvalidAfterConnect>false</tt:InvalidAfterConnect></trt:MediaUri>"
                    "</trt:GetSnapshotUriResponse>" % escape(self.opts.snapshot_uri))
        if action == "GetStreamUri" and self.opts.stream_uri:
            return ("<trt:GetStreamUriResponse><trt:MediaUri><tt:Uri>%s</tt:Uri>"
                    "<tt:InvalidAfterConnect>false</tt:InvalidAfterConnect></trt:MediaUri>"
                    "</trt:GetStreamUriResponse>" % escape(self.opts.stream_uri))
        return None


def fault(code, subcode, reason):
    body = ('<s:Fault><s:Code><s:Value>s:%s</s:Value><s:Subcode><s:Value>%s</s:Value></s:Subcode></s:Code>'
            '<s:Reason><s:Text xml:lang="en">%s</s:Text></s:Reason></s:Fault>' % (code, subcode, reason))
    return ENVELOPE.format(header="", body=body)


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True

    def handle_error(self, request, client_address):
        pass  # a client that gave up on a large or slow answer


def make_handler(cam):
    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, *args):
            pass

        def reply(self, status, text):
            data = text.encode()
            self.send_response(status)
            self.send_header("Content-Type", "application/soap+xml; charset=utf-8")
            self.send_header("Content-Length", str(len(data)))
            self.end_headers()
            self.wfile.write(data)

        def do_POST(self):
            length = int(self.headers.get("Content-Length", "0"))
            data = self.rfile.read(length)
            try:
                root = ET.fromstring(data)
                body = root.find("s:Body", NS)
                action = body[0].tag.split("}")[-1]
            except (ET.ParseError, IndexError, AttributeError):
                cam.log({"path": self.path, "action": None, "user": None, "digest_ok": False})
                self.reply(400, fault("Sender", "ter:WellFormed", "not SOAP"))
                return
            user, ok = cam.check_token(root)
            cam.log({"path": self.path, "action": action, "user": user, "digest_ok": ok})
            if cam.opts.fault == "hang":
                time.sleep(60)
                return
            if not ok:
                self.reply(400, fault("Sender", "ter:NotAuthorized", "Sender not Authorized"))
                return
            if cam.opts.fault == "oversized":
                self.reply(200, ENVELOPE.format(header="", body="<x>" + "A" * (1 << 20) + "</x>"))
                return
            if cam.opts.fault == "hostile" and action == "GetHostname":
                self.reply(200, HOSTILE)
                return
            answer = cam.answer(action)
            if answer is None:
                self.reply(500, fault("Receiver", "ter:ActionNotSupported", "no such action"))
                return
            self.reply(200, ENVELOPE.format(header="", body=answer))

    return Handler


def discovery(cams, opts):
    rx = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    rx.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    # Bound to the group itself: unicast answers to port 3702 on this host stay with the gateway.
    rx.bind((GROUP, WSD_PORT))
    mreq = struct.pack("4s4s", socket.inet_aton(GROUP), socket.inet_aton("127.0.0.1"))
    rx.setsockopt(socket.IPPROTO_IP, socket.IP_ADD_MEMBERSHIP, mreq)
    tx = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    tx.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_IF, socket.inet_aton("127.0.0.1"))
    if not opts.no_hello:
        for cam in cams:
            tx.sendto(cam.hello().encode(), (GROUP, WSD_PORT))

    def serve():
        while True:
            data, sender = rx.recvfrom(65536)
            try:
                root = ET.fromstring(data)
            except ET.ParseError:
                continue
            if root.find("s:Body/d:Probe", NS) is None:
                continue
            relates = root.findtext("s:Header/a:MessageID", "", NS)
            for cam in cams:
                tx.sendto(cam.probe_matches(relates).encode(), sender)

    threading.Thread(target=serve, daemon=True).start()


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--port", type=int, required=True)
    p.add_argument("--cameras", type=int, default=1)
    p.add_argument("--user", default="admin")
    p.add_argument("--password", default="")
    p.add_argument("--hostname", default="stubcam")
    p.add_argument("--fault", default="none")
    p.add_argument("--no-hello", action="store_true")
    p.add_argument("--no-discovery", action="store_true")
    p.add_argument("--snapshot-uri", default="")
    p.add_argument("--stream-uri", default="")
    p.add_argument("--log", default="")
    opts = p.parse_args()
    cams = [Camera(opts, i) for i in range(opts.cameras)]
    for cam in cams:
        server = Server(("127.0.0.1", cam.port), make_handler(cam))
        threading.Thread(target=server.serve_forever, daemon=True).start()
    if not opts.no_discovery:
        discovery(cams, opts)
    print("ready", flush=True)
    while True:
        time.sleep(3600)


if __name__ == "__main__":
    sys.exit(main())
