"""Flat installer packages, as macOS's pkgbuild writes them: a xar archive holding the component's
PackageInfo (identifier, version, install location, the bundle it installs) and its Payload
(a gzip-compressed cpio archive, odc format, of the files placed under the install location).

make_package writes one; read_package reads one back (checking the archive's table-of-contents
checksum and each file's checksum) and extract_payload unpacks its Payload into a folder.
The packages carry no bill of materials (Bom) and no signature.
"""

import gzip
import hashlib
import io
import os
import stat
import struct
import zlib
from xml.etree import ElementTree
from xml.sax.saxutils import escape, quoteattr

XAR_MAGIC = 0x78617221  # "xar!"
HEADER = struct.Struct(">IHHQQI")
SHA1 = 1
MTIME = 1767225600  # 2026-01-01T00:00:00Z: every build makes the same bytes


class PackageError(Exception):
    pass


def _cpio_entry(name, mode, data=b""):
    header = "070707" + "".join(
        f"{value:0{width}o}" for value, width in (
            (0, 6), (0, 6), (mode, 6), (0, 6), (80, 6), (1, 6), (0, 6), (MTIME, 11),
            (len(name.encode()) + 1, 6), (len(data), 11)))
    return header.encode("ascii") + name.encode() + b"\0" + data


def cpio_odc(entries):
    """A cpio archive (odc) of (name, mode, data) entries, with its trailer."""
    out = bytearray()
    for name, mode, data in entries:
        out += _cpio_entry(name, mode, data)
    out += _cpio_entry("TRAILER!!!", 0)
    return bytes(out)


def read_cpio_odc(data):
    """The (name, mode, data) entries of an odc cpio archive, up to its trailer."""
    entries, at = [], 0
    while True:
        head = data[at:at + 76]
        if len(head) < 76 or head[:6] != b"070707":
            raise PackageError("the payload is not a cpio archive")
        try:
            mode = int(head[18:24], 8)
            name_size = int(head[59:65], 8)
            file_size = int(head[65:76], 8)
            name = data[at + 76:at + 76 + name_size - 1].decode("utf-8")
        except ValueError:  # a field that is no octal number, a name that is no UTF-8
            raise PackageError("the payload is not a cpio archive") from None
        start = at + 76 + name_size
        body = data[start:start + file_size]
        if len(body) != file_size:
            raise PackageError("the payload is cut short")
        at = start + file_size
        if name == "TRAILER!!!":
            return entries
        entries.append((name, mode, body))


def _xar(files):
    """A xar archive of (name, data) files, stored as they are, with SHA-1 checksums."""
    heap = bytearray(20)  # the table of contents' checksum comes first
    parts = []
    for number, (name, data) in enumerate(files, start=1):
        digest = hashlib.sha1(data).hexdigest()
        parts.append(
            f'<file id="{number}"><name>{escape(name)}</name><type>file</type><mode>0644</mode>'
            f"<data><length>{len(data)}</length><offset>{len(heap)}</offset><size>{len(data)}</size>"
            '<encoding style="application/octet-stream"/>'
            f'<extracted-checksum style="sha1">{digest}</extracted-checksum>'
            f'<archived-checksum style="sha1">{digest}</archived-checksum></data></file>')
        heap += data
    toc = ('<?xml version="1.0" encoding="UTF-8"?>\n<xar><toc>'
           '<checksum style="sha1"><offset>0</offset><size>20</size></checksum>'
           "<creation-time>2026-01-01T00:00:00</creation-time>" + "".join(parts) + "</toc></xar>\n").encode()
    packed = zlib.compress(toc, 9)
    heap[0:20] = hashlib.sha1(packed).digest()
    return HEADER.pack(XAR_MAGIC, HEADER.size, 1, len(packed), len(toc), SHA1) + packed + bytes(heap)


def package_info(identifier, version, location, bundle_path, bundle_id, files, size):
    return (f'<?xml version="1.0" encoding="utf-8"?>\n<pkg-info format-version="2" identifier={quoteattr(identifier)} '
            f'version={quoteattr(version)} install-location={quoteattr(location)} auth="root">\n'
            f'  <payload numberOfFiles="{files}" installKBytes="{(size + 1023) // 1024}"/>\n'
            f'  <bundle path={quoteattr(bundle_path)} id={quoteattr(bundle_id)} '
            f'CFBundleShortVersionString={quoteattr(version)} CFBundleVersion={quoteattr(version)}/>\n'
            "</pkg-info>\n").encode()


def make_package(path, *, identifier, version, location, bundle, files):
    """Writes a flat package to PATH installing BUNDLE (a folder name such as "Amarre.app")
    under LOCATION; FILES are (path inside the bundle, mode, bytes), folders with a trailing
    "/" and no bytes."""
    entries = [(".", stat.S_IFDIR | 0o755, b""), (f"./{bundle}", stat.S_IFDIR | 0o755, b"")]
    for name, mode, data in files:
        full = f"./{bundle}/{name.rstrip('/')}"
        entries.append((full, (stat.S_IFDIR if name.endswith("/") else stat.S_IFREG) | mode, data))
    payload = gzip.compress(cpio_odc(entries), 9, mtime=0)
    info = package_info(identifier, version, location, f"./{bundle}", _bundle_id(files), len(entries),
                        sum(len(d) for _, _, d in files))
    with open(path, "wb") as f:
        f.write(_xar([("PackageInfo", info), ("Payload", payload)]))


def _bundle_id(files):
    for name, _, data in files:
        if name == "Contents/Info.plist":
            text = data.decode("utf-8")
            key = text.find("<key>CFBundleIdentifier</key>")
            start = text.find("<string>", key) + len("<string>")
            return text[start:text.find("</string>", start)]
    return ""


def _xml(data, what):
    try:
        return ElementTree.fromstring(data)
    except ElementTree.ParseError as e:
        raise PackageError(f"damaged {what}: {e}") from None


def _number(node, tag):
    """The number in NODE's element TAG, of the table of contents."""
    try:
        return int(node.findtext(tag))
    except (AttributeError, TypeError, ValueError):  # no such node, no such element, no number
        raise PackageError(f"damaged table of contents: no number in <{tag}>") from None


def read_package(path):
    """The files of a flat package by name, checked against their checksums."""
    with open(path, "rb") as f:
        data = f.read()
    if len(data) < HEADER.size:
        raise PackageError("not an installer package")
    magic, size, _, packed_len, toc_len, algorithm = HEADER.unpack_from(data)
    if magic != XAR_MAGIC or algorithm != SHA1:
        raise PackageError("not an installer package")
    packed = data[size:size + packed_len]
    try:
        toc = zlib.decompress(packed)
    except zlib.error as e:
        raise PackageError(f"damaged table of contents: {e}") from None
    if len(toc) != toc_len:
        raise PackageError("damaged table of contents")
    heap = data[size + packed_len:]
    root = _xml(toc, "table of contents").find("toc")
    if root is None:
        raise PackageError("damaged table of contents: no <toc>")
    checksum = root.find("checksum")
    at, length = _number(checksum, "offset"), _number(checksum, "size")
    if heap[at:at + length] != hashlib.sha1(packed).digest():
        raise PackageError("the table of contents does not match its checksum")
    files = {}
    for entry in root.iter("file"):
        node = entry.find("data")
        if node is None:
            continue
        name = entry.findtext("name")
        if not name:
            raise PackageError("damaged table of contents: a file without a name")
        at, length = _number(node, "offset"), _number(node, "length")
        body = heap[at:at + length]
        if at < 0 or len(body) != length or hashlib.sha1(body).hexdigest() != node.findtext("extracted-checksum"):
            raise PackageError(f"{name} does not match its checksum")
        files[name] = body
    return files


def extract_payload(files, destination):
    """Unpacks the package's Payload into DESTINATION; answers the top-level names placed.
    Every name must stay inside the destination."""
    if "Payload" not in files:
        raise PackageError("the package has no payload")
    try:
        entries = read_cpio_odc(gzip.decompress(files["Payload"]))
    except (OSError, EOFError, zlib.error) as e:
        raise PackageError(f"damaged payload: {e}") from None
    top = []
    for name, mode, body in entries:
        parts = [p for p in name.split("/") if p not in ("", ".")]
        if not parts:
            continue
        if any(p == ".." for p in parts) or name.startswith("/"):
            raise PackageError(f"a path leaves the install location: {name}")
        target = os.path.join(destination, *parts)
        if len(parts) == 1 and parts[0] not in top:
            top.append(parts[0])
        if stat.S_ISDIR(mode):
            os.makedirs(target, exist_ok=True)
        elif stat.S_ISREG(mode):
            os.makedirs(os.path.dirname(target), exist_ok=True)
            with open(target, "wb") as f:
                f.write(body)
            os.chmod(target, stat.S_IMODE(mode))
        else:
            raise PackageError(f"unsupported entry: {name}")
    return top


def package_identity(files):
    """(identifier, version, install location) of the package's PackageInfo."""
    info = _xml(files.get("PackageInfo", b"<none/>"), "PackageInfo")
    if info.tag != "pkg-info":
        raise PackageError("the package has no PackageInfo")
    return info.get("identifier", ""), info.get("version", ""), info.get("install-location", "/")
