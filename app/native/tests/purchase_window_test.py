#!/usr/bin/env python3
"""A purchase in the real application, end to end.

The application is the test main checkout_app_main.cpp (the real start-up, shell and commands
with the settings file's test profile), showing the page built for the test profile from a
loopback server. Around it: the backend stand-in on the test profile's backend address, and
the local payment pages and billing service over https (their certificate made at their first
run, trusted by this application through the test main only).

Checks: the signed-in page buys a Yselle credit pack; the native billing checkout asks the
billing stand-in for the payment address with the user's token; the checkout window opens on
the local payment page and the page shows its wait; a click on "Payer" in that window pays; the
return page is blocked and reported, the page closes the window, and as soon as the stand-in
shows the new credits the wait ends and the page thanks the user.
"""
import os

import subprocess

from window_page import (DEMO, THANKS, Run, click_at, credits, demo_account, pay_in_checkout, process_running,
                         test_profile, wait_for, window_title, windows_by_role)

PASSWORD = "window-test-password"
# The page's texts in the interface language it chose (French or English).
WINDOW_TITLE = {"fr": "Paiement sécurisé", "en": "Secure checkout"}
# The payment page's e-mail field in the 560 x 780 checkout window, when the address names no
# account (above its pay button).
EMAIL_FIELD = (280, 320)
PRODUCT_THANKS = {"fr": "Merci ! Sillage est à toi.", "en": "Thank you! Sillage is yours."}


def main():
    with Run("purchase", "executable", "settings", "node",
             payment_state={"default": None, "help": "the payment pages' certificate folder (a fresh one by default); "
                                                     "the demo build trusts the one in its build-demo/demo/payment-tls"}) as run:
        options = run.options
        profile = test_profile(options.settings)
        page_url = run.serve_test_page()
        # The stand-in is plain http here: its buy addresses go to the https front of its
        # purchase function that the local payment pages serve.
        pay = run.payment_standins(profile, PASSWORD, page_url, tls=options.payment_state,
                                   purchase_url="https://127.0.0.1:54342")

        page = run.open_app(MIRL_TEST_TLS_CERTIFICATE=pay["certificate"], MIRL_TEST_CA_FILE=pay["ca"],
                            MIRL_TEST_PAGE_URL=page_url + "/")
        pid = process_running(os.path.realpath(options.executable))
        assert pid, "the application is not running"

        # Sign in (the sign-in screen is another part's) and load the catalogue.
        signed = page.value("const m = await import(document.querySelector('script[type=module]').src);"
                            " window.__m = m; await m.services.backend.signIn(args[0], args[1]);"
                            " await m.hooks.startSession(); return !!m.state.catalog;", DEMO, PASSWORD)
        assert signed is True, signed
        page.js("window.__m.ui.yselPicker = {annual: false}; window.__m.render(); return true;")
        wait_for(lambda: page.exists('[data-yselplan="1"]'), "the Yselle picker")
        # A real click on the pack (the plan at position 1 of the demo's list).
        page.click('[data-yselplan="1"]')

        checkout = wait_for(lambda: windows_by_role(pid).get("checkout"), "the checkout window")
        wait = wait_for(lambda: page.js(
            "const p = document.querySelector('[data-wait]'); return p && p.getAttribute('data-wait');"),
            "the wait dialog")
        assert wait == "paying", wait
        lang = page.lang()
        assert lang in WINDOW_TITLE, lang
        title = window_title(checkout[0])
        assert title == WINDOW_TITLE[lang] + " \u00b7 " + profile["paymentHosts"]["hostedCheckout"], title

        # Pay: a click on the payment page's pay button.
        before = credits(profile["backendUrl"])
        pay_in_checkout(checkout[0], lambda: credits(profile["backendUrl"]) != before)
        thanks = wait_for(page.toast, "the thanks", timeout=20)
        assert thanks == THANKS[lang], thanks
        assert not page.exists("[data-wait]")
        wait_for(lambda: "checkout" not in windows_by_role(pid, visible=False), "the checkout window to go")

        # A product from its row's menu on the plug-in screen, through its buy dialog.
        page.click('[data-view="plugins"]')
        wait_for(lambda: page.exists('[data-more="sillage"]'), "Sillage's row")
        page.click('[data-more="sillage"]')
        wait_for(lambda: page.exists('[data-menu="buy"][data-id="sillage"]'), "Sillage's buy entry")
        page.click('[data-menu="buy"][data-id="sillage"]')
        wait_for(lambda: page.exists("#payButton"), "the buy dialog")
        page.click("#payButton")
        checkout = wait_for(lambda: windows_by_role(pid).get("checkout"), "the checkout window of the product")
        title = window_title(checkout[0])
        assert title == WINDOW_TITLE[lang] + " \u00b7 " + profile["paymentHosts"]["hostedCheckout"], title
        # The address names no account: it is typed into the page's field, then paid.
        shot = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(options.executable))), "mirl_window_shot")
        shot = shot if os.path.exists(shot) else None

        def type_address():
            click_at(checkout[0], *EMAIL_FIELD)
            subprocess.run(["xdotool", "key", "ctrl+a"], check=True)
            subprocess.run(["xdotool", "type", "--delay", "5", DEMO], check=True)
            if shot:
                # The payment page as the buyer sees it, kept in the output folder.
                subprocess.run([shot, checkout[0], os.path.join(options.output, "payment-page.png")], check=False)
        pay_in_checkout(checkout[0], lambda: "sillage" in owned(profile["backendUrl"]), before_each=type_address,
                        tries=30, each=1.5)
        wait_for(lambda: page.toast() == PRODUCT_THANKS[lang], "the thanks for the product", timeout=20)
        assert not page.exists("[data-wait]")
        wait_for(lambda: "checkout" not in windows_by_role(pid, visible=False), "the product's checkout window to go")
        print("purchase window test passed")


def owned(backend_url):
    """The products the demo account owns on the stand-in."""
    return demo_account(backend_url).get("owned") or []


if __name__ == "__main__":
    main()
