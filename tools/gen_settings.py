#!/usr/bin/env python3
"""Writes the C++ header of the build settings from config/settings.json.

usage: gen_settings.py SETTINGS PROFILE OUTPUT
Every value is checked here so a bad setting stops the build instead of the program.
"""
import base64
import json
import sys
from urllib.parse import urlsplit


def fail(message):
    sys.exit(f"gen_settings: {message}")


def url(profile, key):
    value = profile.get(key)
    if not isinstance(value, str):
        fail(f"{key} is missing")
    parts = urlsplit(value)
    if parts.scheme not in ("http", "https") or not parts.hostname:
        fail(f"{key} is not an http(s) address: {value!r}")
    if parts.path not in ("", "/") or parts.query or parts.fragment:
        fail(f"{key} must be an origin without path: {value!r}")
    return value.rstrip("/"), parts.hostname


def text(profile, key):
    value = profile.get(key)
    if not isinstance(value, str) or not value:
        fail(f"{key} is missing")
    return value


def check_public_key(value):
    # The length varies with the comment line (minisign writes the key id without leading
    # zeros), so the structure is what is checked.
    try:
        lines = base64.b64decode(value, validate=True).decode().splitlines()
        key = base64.b64decode(lines[1], validate=True)
    except Exception as exc:  # noqa: BLE001 - any decoding fault is a bad setting
        fail(f"updaterPublicKey does not decode: {exc}")
    if len(lines) != 2 or not lines[0].startswith("untrusted comment:") or len(key) != 42 \
            or key[:2] != b"Ed":
        fail("updaterPublicKey is not a minisign public-key file")


def literal(value):
    return json.dumps(value, ensure_ascii=True)


def main():
    if len(sys.argv) not in (4, 5):
        fail("usage: gen_settings.py SETTINGS PROFILE OUTPUT [UPDATER_KEY_FILE]")
    path, name, output = sys.argv[1:4]
    with open(path, encoding="utf-8") as f:
        profiles = json.load(f)["profiles"]
    if name not in profiles:
        fail(f"no profile {name!r} in {path} (have {', '.join(profiles)})")
    p = profiles[name]

    values = {"Profile": name}
    values["BundleIdentifier"] = text(p, "bundleIdentifier")
    backend_url, backend_host = url(p, "backendUrl")
    domain = text(p, "backendDomain")
    # A hosted backend lies under its domain; the local stand-in of the test and demo builds
    # answers on loopback (over https in the demo, with the demo's certificate).
    loopback = backend_host in ("127.0.0.1", "localhost", "::1", "[::1]")
    if urlsplit(backend_url).scheme == "https" and not loopback and not backend_host.endswith("." + domain):
        fail(f"backendUrl {backend_url} does not lie under backendDomain {domain}")
    values.update(BackendUrl=backend_url, BackendHost=backend_host, BackendDomain=domain,
                  BackendAnonKey=text(p, "backendAnonKey"))
    for key, stem in (("siteUrl", "Site"), ("yselleSiteUrl", "YselleSite"),
                      ("pennithSiteUrl", "PennithSite"), ("nimbrethSiteUrl", "NimbrethSite"),
                      ("sylqueSiteUrl", "SylqueSite"), ("billingUrl", "Billing")):
        full, host = url(p, key)
        values[stem + "Url"] = full
        values[stem + "Host"] = host
    hosts = p.get("paymentHosts") or {}
    for key, stem in (("paymentLink", "PaymentLinkHost"), ("billingPortal", "BillingPortalHost"),
                      ("hostedCheckout", "HostedCheckoutHost")):
        values[stem] = text(hosts, key)
    values["InstallerTeamId"] = text(p, "installerTeamId")
    values["UpdaterPublicKey"] = text(p, "updaterPublicKey")
    check_public_key(values["UpdaterPublicKey"])
    if len(sys.argv) == 5:
        # A minisign public-key file made for this build (the demo's) replaces the profile's key.
        with open(sys.argv[4], "rb") as f:
            values["UpdaterPublicKey"] = base64.b64encode(f.read()).decode("ascii")
        check_public_key(values["UpdaterPublicKey"])

    lines = [
        "// Generated from config/settings.json by tools/gen_settings.py; do not edit.",
        "#pragma once",
        "",
        "#include <string_view>",
        "",
        "namespace mirl::app::settings {",
        "",
    ]
    for key, value in values.items():
        lines.append(f"inline constexpr std::string_view k{key} = {literal(value)};")
    lines += ["", "}  // namespace mirl::app::settings", ""]
    content = "\n".join(lines)
    try:
        with open(output, encoding="utf-8") as f:
            if f.read() == content:
                return
    except OSError:
        pass
    with open(output, "w", encoding="utf-8") as f:
        f.write(content)


if __name__ == "__main__":
    main()
