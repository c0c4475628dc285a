#!/usr/bin/python3
"""The window's page in a real browser: headless Chromium driven by Selenium.

Starts `vkt window --no-browser --port 0` on scratch game folders, drives the
page as a player would (mouse and keyboard), and checks the game folder byte
for byte after each change. Run with Debian's python3, which has selenium:

    /usr/bin/python3 tests/window_browser_test.py --vkt build/src/vkt [--screenshots docs/screenshots]

Exits with 77 (skipped) only when Chromium or its driver is not installed.
"""

import argparse
import io
import os
import re
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import zipfile

SKIP = 77
CHROMIUM = shutil.which('chromium')
CHROMEDRIVER = shutil.which('chromedriver')
ADDRESS = re.compile(r'http://127\.0\.0\.1:\d+/\?token=[0-9a-f]{32}(#open=\S+)?')
MARKERS = {'tarnholm.exe': b'game\n', 'ijl15.dll': b'library\n', 'data/tarnid.dat': b'id\n'}
# Enough entries that an install runs for a while and its progress shows.
TERRAIN_TILES = 6000
WAIT_SECONDS = 120

options = argparse.Namespace(vkt=None, screenshots=None)


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, 'wb') as out:
        out.write(data)


def snapshot(folder):
    """Every file of the folder but the journal's, by path, with its bytes."""
    files = {}
    for root, dirs, names in os.walk(folder):
        dirs[:] = [d for d in dirs if d != '.vived']
        for name in names:
            path = os.path.join(root, name)
            with open(path, 'rb') as data:
                files[os.path.relpath(path, folder).replace(os.sep, '/')] = data.read()
    return files


def pack(source_files, output, *extra):
    """Packs the files (path -> bytes) with vkt pack, warnings allowed."""
    with tempfile.TemporaryDirectory() as source:
        for path, data in source_files.items():
            write(os.path.join(source, path), data)
        subprocess.run([options.vkt, 'pack', source, '-o', output, '--force', *extra],
                       check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    with open(output, 'rb') as data:
        return data.read()


LAKESIDE = {
    'data/maps/lake.dat': b'the new lake\n',
    'data/maps/shore.dat': b'the new shore\n',
    'data/shared.txt': b'written by lakeside\n',
    **{f'data/terrain/t{n:05}.dat': f'tile {n}\n'.encode() for n in range(TERRAIN_TILES)},
}
FOREST = {
    'data/shared.txt': b'written by forest\n',
    'data/trees/oak?.dat': b'an oak\n',
}
BEFORE = {
    **MARKERS,
    'data/maps/lake.dat': b'the old lake\n',
    'data/maps/shore.dat': b'the old shore\n',
}


def make_game_folder(folder):
    """The marker files, two maps the lakeside add-on replaces, and two add-ons:
    lakeside.vkt (large; deletes a path outside the folder) and forest.zip (a
    container; a name Windows cannot hold). Both write data/shared.txt."""
    for path, data in BEFORE.items():
        write(os.path.join(folder, path), data)
    os.makedirs(os.path.join(folder, 'addons'))
    pack(LAKESIDE, os.path.join(folder, 'addons/lakeside.vkt'), '--delete', '../escape.txt',
         '--description', 'Lakeside: a new lake and shore')
    with tempfile.TemporaryDirectory() as scratch:
        forest = pack(FOREST, os.path.join(scratch, 'forest.vkt'), '--description', 'Forest trees')
    with zipfile.ZipFile(os.path.join(folder, 'addons/forest.zip'), 'w') as container:
        container.writestr('forest.vkt', forest)
    return snapshot(folder)


class Window:
    """`vkt window` running on a folder; its address once printed."""

    def __init__(self, folder, *arguments):
        self.process = subprocess.Popen(
            [options.vkt, 'window', '--no-browser', '--port', '0', *arguments], cwd=folder,
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        self.output = io.StringIO()
        found = threading.Event()
        self.address = None

        def read():
            for line in self.process.stdout:
                self.output.write(line)
                match = ADDRESS.search(line)
                if match and not self.address:
                    self.address = match.group(0)
                    found.set()

        threading.Thread(target=read, daemon=True).start()
        if not found.wait(20):
            self.stop()
            raise AssertionError(f'vkt window printed no address: {self.output.getvalue()!r} '
                                 f'{self.process.stderr.read()!r}')

    def request(self, path, form=None):
        """A launcher's request: the token as a bearer; the answer's JSON."""
        import json
        import urllib.parse
        import urllib.request
        base = self.address.split('/?')[0]
        token = self.address.split('token=')[1]
        headers = {'Authorization': f'Bearer {token}', 'Origin': base}
        data = urllib.parse.urlencode(form).encode() if form is not None else None
        with urllib.request.urlopen(urllib.request.Request(base + path, data=data, headers=headers),
                                    timeout=20) as answer:
            return json.loads(answer.read())

    def addon_id(self, file):
        listing = self.request('/api/addons')
        while listing['running']:
            time.sleep(0.05)
            listing = self.request(f"/api/addons?read={listing['read']}")
        return next(addon['id'] for addon in listing['addons'] if addon['file'] == file)

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
        self.process.wait(10)


def start_browser():
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service
    chrome = webdriver.ChromeOptions()
    chrome.binary_location = CHROMIUM
    for argument in ('--headless=new', '--no-sandbox', '--disable-gpu', '--window-size=1280,1000',
                     '--lang=en-US'):
        chrome.add_argument(argument)
    return webdriver.Chrome(options=chrome, service=Service(CHROMEDRIVER))


class PageTest(unittest.TestCase):
    """Each test: a scratch game folder, its own window, one browser."""

    def setUp(self):
        from selenium.webdriver.support.ui import WebDriverWait
        self.scratch = tempfile.mkdtemp(prefix='vived-window-')
        self.game = os.path.join(self.scratch, 'game')
        os.makedirs(self.game)
        self.window = None
        # The game folders each window remembers go to the scratch folder.
        os.environ['XDG_CONFIG_HOME'] = os.path.join(self.scratch, 'config')
        self.browser = start_browser()
        self.wait = WebDriverWait(self.browser, WAIT_SECONDS, poll_frequency=0.05)
        self.addCleanup(self.cleanUp)

    def tearDown(self):
        # Script errors and refusals by the page's Content-Security-Policy
        # land in the console; answers the page expects (a 400 for a folder
        # that is not a game folder) are told there as failed loads.
        problems = [entry['message'] for entry in self.browser.get_log('browser')
                    if entry['level'] == 'SEVERE' and 'Failed to load resource' not in entry['message']]
        self.assertEqual(problems, [])

    def cleanUp(self):
        self.browser.quit()
        if self.window:
            self.window.stop()
        shutil.rmtree(self.scratch, ignore_errors=True)

    def open_page(self, folder, *arguments):
        self.window = Window(folder, *arguments)
        self.browser.get(self.window.address)
        self.wait.until(lambda b: b.execute_script('return document.body.dataset.ready'))
        self.assertNotIn('token=', self.browser.current_url, 'the token stays in the address bar')

    # -- small helpers --

    def find(self, selector):
        from selenium.webdriver.common.by import By
        return self.browser.find_element(By.CSS_SELECTOR, selector)

    def find_all(self, selector):
        from selenium.webdriver.common.by import By
        return self.browser.find_elements(By.CSS_SELECTOR, selector)

    def text_of(self, selector):
        """The text of the first element matching selector, read at once."""
        return self.browser.execute_script(
            'const e = document.querySelector(arguments[0]); return e && e.textContent;', selector)

    def settled(self):
        """Waits until the page has reloaded its views."""
        self.wait.until(lambda b: not b.execute_script(
            "return document.querySelector('main').hasAttribute('aria-busy')"))

    def verify(self):
        """Checks the installed files anew and waits for the server's answer."""
        self.browser.execute_script("delete document.getElementById('verify-result').dataset.state")
        self.find('#verify-run').click()
        self.wait.until(lambda b: self.find('#verify-result').get_attribute('data-state') == 'done')

    def addon_card(self, file):
        """The card of the add-on listed as file, once listed."""
        return self.wait.until(lambda b: b.execute_script(
            "return [...document.querySelectorAll('.addon')]"
            ".find((card) => card.querySelector('h3').textContent === arguments[0]);", file))

    def history_row(self, file):
        """The history's row of the installation of file, once listed."""
        self.settled()
        return self.wait.until(lambda b: b.execute_script(
            "return [...document.querySelectorAll('#history-table tbody tr')]"
            ".find((row) => row.querySelector('.path').textContent.includes(arguments[0]));", file))

    def run_job(self, start):
        """Starts a change with start() and waits until its result shows and
        the views are reloaded; answers the progress bar's (value, max)
        pairs seen on the way."""
        from selenium.common.exceptions import TimeoutException
        job = self.find('#job')
        before = job.get_attribute('data-job')
        start()
        seen = []

        def ended(browser):
            state, value, top = browser.execute_script(
                "const job = document.getElementById('job');"
                "const bar = document.getElementById('job-progress');"
                "return [job.dataset.job === arguments[0] ? 'old' : job.dataset.state,"
                "        bar.value, bar.max];", before)
            seen.append((value, top))
            return state in ('done', 'failed')

        try:
            self.wait.until(ended)
        except TimeoutException:
            self.fail(f"no change ended; the page says {self.find('#error').text!r}, "
                      f"last progress {seen[-3:]}")
        self.assertEqual(job.get_attribute('data-state'), 'done', self.find('#job-result').text)
        self.settled()
        return seen

    def focused(self):
        return self.browser.switch_to.active_element

    def tab_to(self, matches, limit=300):
        """Presses Tab until the focused element matches; fails after limit presses."""
        from selenium.webdriver.common.action_chains import ActionChains
        from selenium.webdriver.common.keys import Keys
        for _ in range(limit):
            ActionChains(self.browser).send_keys(Keys.TAB).perform()
            if matches(self.focused()):
                return self.focused()
        self.fail('Tab never reached the element')

    def press(self, key):
        from selenium.webdriver.common.action_chains import ActionChains
        ActionChains(self.browser).send_keys(key).perform()

    def overflowing(self):
        """The elements whose text overflows their box sideways, and the page
        itself when it scrolls sideways; scrolling boxes are meant to."""
        return self.browser.execute_script("""
            const found = [];
            for (const e of document.querySelectorAll('body *')) {
              if (!e.getClientRects().length || e.closest('.visually-hidden')) continue;
              const style = getComputedStyle(e);
              if (style.display === 'inline' || ['auto', 'scroll'].includes(style.overflowX)) continue;
              const text = [...e.childNodes].some((n) => n.nodeType === 3 && n.textContent.trim());
              if (text && e.scrollWidth > e.clientWidth + 1) {
                found.push(`${e.tagName.toLowerCase()}#${e.id}.${e.className}: ${e.textContent.slice(0, 60)}`);
              }
            }
            const page = document.documentElement;
            if (page.scrollWidth > page.clientWidth + 1) found.push(`the page: ${page.scrollWidth} px wide`);
            return found;""")

    def save_screenshot(self, file, whole_page):
        """The window as it is, or made as tall as the whole page."""
        os.makedirs(options.screenshots, exist_ok=True)
        size = self.browser.get_window_size()
        if whole_page:
            height = self.browser.execute_script(
                'window.scrollTo(0, 0); return document.documentElement.scrollHeight')
            frame = size['height'] - self.browser.execute_script('return window.innerHeight')
            self.browser.set_window_size(size['width'], min(max(height + frame, size['height']), 4000))
        self.browser.save_screenshot(os.path.join(options.screenshots, file))
        self.browser.set_window_size(size['width'], size['height'])

    def check_layout(self, name, whole_page=True):
        """At 800x600 and in a large window, light and dark: no text overflows
        its box; with --screenshots, each is saved as NAME-SIZE-SCHEME.png."""
        for size, (width, height) in (('800x600', (800, 600)), ('large', (1600, 1000))):
            self.browser.set_window_size(width, height)
            inner = self.browser.execute_script('return [window.innerWidth, window.innerHeight]')
            # The window holds the page and its own frame: the page gets the size.
            self.browser.set_window_size(2 * width - inner[0], 2 * height - inner[1])
            for scheme in ('light', 'dark'):
                self.browser.execute_cdp_cmd('Emulation.setEmulatedMedia', {
                    'features': [{'name': 'prefers-color-scheme', 'value': scheme}]})
                self.assertEqual(self.overflowing(), [], f'{name} at {size}, {scheme}')
                if options.screenshots:
                    self.save_screenshot(f'{name}-{size}-{scheme}.png', whole_page and size == 'large')
        self.browser.execute_cdp_cmd('Emulation.setEmulatedMedia', {'features': []})
        self.browser.set_window_size(1280, 1000)

    def assert_folder(self, expected):
        actual = snapshot(self.game)
        self.assertEqual(sorted(actual), sorted(expected), 'the game folder holds other files')
        for path, data in expected.items():
            self.assertEqual(actual[path], data, path)


class InstallAndUndoTest(PageTest):

    def test_install_with_choices_conflict_and_undo_in_order(self):
        from selenium.webdriver.common.keys import Keys
        from selenium.webdriver.support.ui import Select
        initial = make_game_folder(self.game)
        self.open_page(self.game)

        # Two add-ons, each with its check warning.
        lakeside = self.addon_card('addons/lakeside.vkt')
        forest = self.addon_card('addons/forest.zip')
        self.assertEqual(len(self.find_all('.addon')), 2)
        self.assertIn('Lakeside: a new lake and shore', lakeside.text)
        for card, code in ((lakeside, 'outside'), (forest, 'forbidden-character')):
            card.find_element('tag name', 'summary').click()
            warning = card.find_element('css selector', '.warnings li')
            self.assertEqual(warning.get_attribute('data-code'), code)
            self.assertTrue(warning.text)
            self.assertIn('Not installed', card.text)

        # The plan: only the replaced and refused files, once "create" is
        # filtered out; keep the lake, replace the shore.
        lakeside.find_element('css selector', '.plan-button').click()
        self.wait.until(lambda b: self.find('#plan-heading').text.startswith('Before installing'))
        self.assertIn(f'{TERRAIN_TILES + 1} to create, 2 to replace', self.find('#plan-summary').text)
        # Whose files it replaces: the game's own.
        self.assertEqual(self.find('#plan-owners').text, '2 replace: 2 originals.')
        self.find('#plan-filters input[value="create"]').click()
        owners = {r.find_element('css selector', '.path').text: r.find_element('css selector', '.owner').text
                  for r in self.find_all('#plan-table tbody tr')}
        self.assertEqual(owners['data/maps/shore.dat'], "the game's original")
        self.assertEqual(owners['../escape.txt'], '')
        rows = self.find_all('#plan-table tbody tr')
        self.assertEqual(sorted(r.find_element('css selector', '.path').text for r in rows),
                         ['../escape.txt', 'data/maps/lake.dat', 'data/maps/shore.dat'])
        self.find('#keep-all').click()
        shore = self.find('#plan-table select[aria-label="Replace or keep data/maps/shore.dat"]')
        Select(shore).select_by_value('replace')
        self.assertEqual(self.find('#choice-summary').text, '1 to replace, 1 to keep.')

        # Install, watching the progress bar move.
        seen = self.run_job(self.find('#install').click)
        self.assertTrue(any(0 < value < top for value, top in seen),
                        f'the progress bar never showed a part done: {seen[:5]}…{seen[-5:]}')
        final_value, final_max = seen[-1]
        self.assertEqual(final_value, final_max)
        result = self.find('#job-result')
        self.assertEqual(result.find_element('css selector', '[data-outcome=created] dd').text,
                         str(TERRAIN_TILES + 1))
        self.assertEqual(result.find_element('css selector', '[data-outcome=replaced] dd').text, '1')
        self.assertIn('data/maps/lake.dat', result.find_element('css selector', '.kept-files').text)
        self.assertIn('../escape.txt', result.find_element('css selector', '.refused-files').text)
        after_lakeside = {**initial, **LAKESIDE, 'data/maps/lake.dat': BEFORE['data/maps/lake.dat']}
        self.assert_folder(after_lakeside)
        self.assertFalse(os.path.exists(os.path.join(self.scratch, 'escape.txt')))
        self.assertIn('Installed (#1)', self.addon_card('addons/lakeside.vkt').text)
        self.assertIn('Not installed', self.addon_card('addons/forest.zip').text)

        # Its files, a page at a time, each with what happened to it.
        self.history_row('lakeside').find_element('css selector', '.files-button').click()
        self.wait.until(lambda b: self.find('#details').is_displayed()
                        and self.find_all('#details-table tbody tr'))
        self.assertEqual(len(self.find_all('#details-table tbody tr')), 200)
        self.assertIn(f'of {TERRAIN_TILES + 3}', self.find('#details-pager').text)
        files = {}
        while True:
            files.update(self.browser.execute_script(
                "return Object.fromEntries([...document.querySelectorAll('#details-table tbody tr')]"
                ".map((row) => [row.querySelector('.path').textContent,"
                "               row.querySelector('.outcome').textContent]));"))
            following = self.find('#details-pager button[aria-label="Next files"]')
            if following.get_attribute('disabled') is not None:
                break
            first = self.text_of('#details-table tbody tr .path')
            following.click()
            self.wait.until(lambda b: self.text_of('#details-table tbody tr .path') != first)
        self.assertEqual(len(files), TERRAIN_TILES + 3)
        self.assertEqual(files['data/maps/lake.dat'], 'kept')
        self.assertEqual(files['data/maps/shore.dat'], 'replaced')
        self.assertEqual(files['data/shared.txt'], 'created')
        self.find('#details-close').click()

        # The keyboard alone installs forest: Tab to its plan button, Enter,
        # Tab to Install, Enter.
        self.browser.execute_script('document.activeElement.blur();')
        self.tab_to(lambda e: e.get_attribute('aria-label') == 'Plan and install… addons/forest.zip')
        self.press(Keys.ENTER)
        self.wait.until(lambda b: self.find('#plan-heading').text == 'Before installing addons/forest.zip')
        self.assertEqual(self.focused().get_attribute('id'), 'plan-heading')
        # data/shared.txt is lakeside's now: the plan says so, by its number.
        self.wait.until(lambda b: self.find('#plan-owners').is_displayed())
        self.assertEqual(self.find('#plan-owners').text, '1 replace: 1 of lakeside.vkt #1.')
        shared = next(r for r in self.find_all('#plan-table tbody tr')
                      if r.find_element('css selector', '.path').text == 'data/shared.txt')
        self.assertEqual(shared.find_element('css selector', '.owner').text, "#1's (lakeside.vkt)")
        self.tab_to(lambda e: e.get_attribute('id') == 'install')
        self.run_job(lambda: self.press(Keys.ENTER))
        self.assertEqual(self.focused().get_attribute('id'), 'job-heading')
        self.assertIn('Installed as #2.', self.find('#job-result').text)
        after_forest = {**after_lakeside, **FOREST}
        self.assert_folder(after_forest)
        # The container is one row, named by it, its archive listed inside.
        forest_row = self.history_row('addons/forest.zip')
        self.assertEqual([m.text for m in forest_row.find_elements('css selector', '.members li')],
                         ['forest.vkt'])
        # The marks on the cards are the server's.
        self.assertIn('Overwritten by #2', self.addon_card('addons/lakeside.vkt').text)
        self.assertIn('Overwrote #1', self.addon_card('addons/forest.zip').text)

        # Both write data/shared.txt; forest's bytes are there, and each is marked.
        self.find('#conflicts-load').click()
        self.wait.until(lambda b: self.find_all('.conflict'))
        conflict = next(c for c in self.find_all('.conflict') if 'data/shared.txt' in c.text)
        self.assertIn('#2', conflict.find_element('css selector', '.winner').text)
        writers = conflict.find_elements('css selector', 'li[data-installation]')
        self.assertEqual([w.get_attribute('data-installation') for w in writers], ['1', '2'])
        self.assertIn('leaves the bytes of #2', writers[0].text)
        self.assertIn('brings back the bytes of #1', writers[1].text)
        self.assertEqual(len(self.find_all('.conflict')), 1)
        self.assertIn('Overwritten by #2', self.history_row('lakeside').text)
        self.assertIn('Overwrote #1', self.history_row('forest').text)
        self.verify()
        self.assertFalse(self.find_all('.changed-file'))
        self.assertIn('Every installed file', self.find('#verify-result').text)

        # The player changes a file that lakeside replaced: verify marks it.
        changed = b'changed by the player\n'
        write(os.path.join(self.game, 'data/maps/shore.dat'), changed)
        self.verify()
        self.assertIn('1 file changed', self.find('#verify-result').text)
        self.assertEqual([f.find_element('css selector', '.path').text for f in self.find_all('.changed-file')],
                         ['data/maps/shore.dat'])
        self.check_layout('window')

        # A dialog takes the focus and gives it back: forest's undo, opened
        # with Enter, starts on Cancel, so that a second Enter changes
        # nothing; so does Escape.
        forest_undo = self.history_row('forest').find_element('css selector', '.undo-button')
        self.browser.execute_script('arguments[0].focus();', forest_undo)
        self.press(Keys.ENTER)
        self.wait.until(lambda b: self.find('#undo-dialog').is_displayed())
        self.assertEqual(self.focused().get_attribute('id'), 'undo-cancel')
        self.press(Keys.ENTER)
        self.wait.until(lambda b: not self.find('#undo-dialog').is_displayed())
        self.assertEqual(self.focused().get_attribute('aria-label'), forest_undo.get_attribute('aria-label'))
        self.press(Keys.ENTER)
        self.wait.until(lambda b: self.find('#undo-dialog').is_displayed())
        self.press(Keys.ESCAPE)
        self.wait.until(lambda b: not self.find('#undo-dialog').is_displayed())
        self.assertEqual(self.focused().get_attribute('aria-label'), forest_undo.get_attribute('aria-label'))
        self.assert_folder({**after_forest, 'data/maps/shore.dat': changed})

        # Undo lakeside first. The preview: data/shared.txt stays for forest,
        # the changed shore would be kept, unless restored anyway.
        self.history_row('lakeside').find_element('css selector', '.undo-button').click()
        dialog = self.find('#undo-dialog')
        self.wait.until(lambda b: dialog.is_displayed())
        preview = {row.find_element('css selector', '.path').text: row
                   for row in dialog.find_elements('css selector', 'tbody tr')}
        self.assertEqual(preview['data/shared.txt'].get_attribute('data-step'), 'hand-over')
        self.assertEqual(preview['data/maps/shore.dat'].get_attribute('data-step'), 'keep-changed')
        self.assertEqual(len(dialog.find_elements('css selector', 'input.force')), 1)
        self.assertIn('later installation', preview['data/shared.txt'].text)
        self.check_layout('window-undo', whole_page=False)
        preview['data/maps/shore.dat'].find_element('css selector', 'input.force').click()
        self.run_job(self.find('#undo-confirm').click)
        self.assertEqual(self.focused().get_attribute('id'), 'job-heading')
        result = {row.find_element('css selector', '.path').text: row.get_attribute('data-step')
                  for row in self.find_all('#job-result tbody tr')}
        self.assertEqual(result['data/shared.txt'], 'hand-over')
        self.assertEqual(result['data/maps/shore.dat'], 'force-restore')
        # Lakeside's files are gone, the maps are back, and data/shared.txt
        # stays forest's.
        self.assert_folder({**initial, **FOREST})

        # Then forest: the folder is as it was before both.
        self.history_row('forest').find_element('css selector', '.undo-button').click()
        self.wait.until(lambda b: self.find('#undo-dialog').is_displayed())
        self.run_job(self.find('#undo-confirm').click)
        self.assert_folder(initial)
        self.assertIn('undone', self.history_row('lakeside').text)

        # Forget lakeside: its backups go, with the space they took.
        self.history_row('lakeside').find_element('css selector', '.forget-button').click()
        self.wait.until(lambda b: self.find('#forget-dialog').is_displayed())
        self.assertIn('frees about', self.find('#forget-text').text)
        self.run_job(self.find('#forget-confirm').click)
        self.assertIn('freed', self.find('#job-result').text)
        self.assertFalse(os.path.exists(os.path.join(self.game, '.vived/backup/1')))
        self.assertEqual([r.get_attribute('data-id') for r in self.find_all('#history-table tbody tr')], ['2'])
        self.assert_folder(initial)

        # Quit ends the server.
        self.find('#quit').click()
        self.wait.until(lambda b: self.find('#quit-note').is_displayed())
        self.assertEqual(self.window.process.wait(20), 0)


class OwnJobTest(PageTest):

    def test_install_shows_at_once_runs_once_and_follows_its_own_job(self):
        initial = make_game_folder(self.game)
        self.open_page(self.game)
        forest = self.window.addon_id('addons/forest.zip')
        self.addon_card('addons/lakeside.vkt').find_element('css selector', '.plan-button').click()
        self.wait.until(lambda b: self.find('#plan-heading').text.startswith('Before installing'))

        def start():
            # Install says so at once and takes no second click.
            self.assertEqual(self.browser.execute_script(
                "const install = document.getElementById('install');"
                "install.click();"
                "const shown = [install.disabled, document.getElementById('install-status').textContent];"
                "install.click();"
                "return shown;"), [True, 'Starting…'])
            # Once the page has its job, a launcher starts another: the page
            # still follows its own to the end.
            self.wait.until(lambda b: self.find('#job').get_attribute('data-job'))
            launched.append(self.window.request(f'/api/addons/{forest}/install', {'replace': 'always'})['job'])

        launched = []
        self.run_job(start)
        self.assertIn('Installed as #1.', self.find('#job-result').text)
        self.wait.until(lambda b: self.window.request(f'/api/job?job={launched[0]}')['state'] == 'done')
        # Two clicks, one install: lakeside's, then the launcher's forest.
        history = self.window.request('/api/installations')
        files = [row['file'] for row in history['installations']]
        self.assertEqual(len(files), 2, files)
        self.assertIn('forest', files[0])
        self.assertIn('lakeside', files[1])
        self.assertNotEqual(snapshot(self.game), initial)


class WaitForTheFolderTest(PageTest):

    def test_an_install_refused_by_another_programs_lock_starts_once_it_is_free(self):
        import fcntl
        initial = make_game_folder(self.game)
        self.open_page(self.game)
        self.addon_card('addons/forest.zip').find_element('css selector', '.plan-button').click()
        self.wait.until(lambda b: self.find('#plan-heading').text == 'Before installing addons/forest.zip')
        os.makedirs(os.path.join(self.game, '.vived'), exist_ok=True)
        # The writer lock of vived and vkt: the first byte of .vived/lock.
        with open(os.path.join(self.game, '.vived/lock'), 'wb') as lock:
            fcntl.lockf(lock, fcntl.LOCK_EX | fcntl.LOCK_NB, 1, 0)
            self.find('#install').click()
            self.wait.until(lambda b: self.find('#job').get_attribute('data-state') == 'waiting')
            self.assertIn('starts by itself', self.find('#job-result').text)
            self.assertTrue(self.find('#job-cancel').is_displayed())
            self.assert_folder(initial)
            fcntl.lockf(lock, fcntl.LOCK_UN, 1, 0)
        self.wait.until(lambda b: self.find('#job').get_attribute('data-state') == 'done')
        self.assertIn('Installed as #1.', self.find('#job-result').text)
        self.assertEqual(snapshot(self.game)['data/shared.txt'], FOREST['data/shared.txt'])


class AddAnAddonTest(PageTest):

    def test_dropped_and_picked_files_are_copied_and_listed_but_not_installed(self):
        from selenium.webdriver.support.ui import Select
        initial = make_game_folder(self.game)
        dropped = pack({'data/dropped.txt': b'dropped\n'}, os.path.join(self.scratch, 'dropped.vkt'))
        picked = pack({'data/picked.txt': b'picked\n'}, os.path.join(self.scratch, 'picked.vkt'))
        self.open_page(self.game)
        self.addon_card('addons/forest.zip')

        # A drop: the file travels in a DataTransfer, as from the desktop.
        carrier = self.browser.execute_script(
            "const input = document.createElement('input');"
            "input.type = 'file'; input.id = 'drop-carrier'; input.hidden = true;"
            "document.body.append(input); return input;")
        carrier.send_keys(os.path.join(self.scratch, 'dropped.vkt'))
        self.browser.execute_script(
            "const transfer = new DataTransfer();"
            "transfer.items.add(document.getElementById('drop-carrier').files[0]);"
            "const zone = document.getElementById('drop-zone');"
            "for (const type of ['dragenter', 'dragover', 'drop'])"
            "  zone.dispatchEvent(new DragEvent(type, {dataTransfer: transfer, bubbles: true, cancelable: true}));")
        card = self.addon_card('addons/dropped.vkt')
        self.assertIn('Not installed', card.text)
        self.assertIn('addons/dropped.vkt', self.find('#upload-status').text)

        # The file button; the new add-on is marked, even while a search
        # would have hidden it.
        self.find('#addon-search').send_keys('forest')
        self.find('#upload-file').send_keys(os.path.join(self.scratch, 'picked.vkt'))
        self.assertIn('Not installed', self.addon_card('addons/picked.vkt').text)
        self.wait.until(lambda b: 'new' in self.addon_card('addons/picked.vkt').get_attribute('class'))

        # Search by name or description, and filter.
        def listed():
            return sorted(card.find_element('css selector', 'h3').text for card in self.find_all('.addon'))
        self.find('#addon-search').send_keys('trees')
        self.assertEqual(listed(), ['addons/forest.zip'])
        self.find('#addon-search').clear()
        self.find('#addon-search').send_keys('lake')
        self.assertEqual(listed(), ['addons/lakeside.vkt'])
        Select(self.find('#addon-filter')).select_by_value('installed')
        self.assertEqual(listed(), [])
        self.assertEqual(self.find('#addon-count').text, 'No add-on matches.')
        self.find('#addon-search').clear()
        Select(self.find('#addon-filter')).select_by_value('warnings')
        self.assertEqual(listed(), ['addons/forest.zip', 'addons/lakeside.vkt'])

        self.assert_folder({**initial, 'addons/dropped.vkt': dropped, 'addons/picked.vkt': picked})
        self.assertTrue(self.find('#history-empty').is_displayed())


class ContainerTest(PageTest):

    def test_a_container_is_one_installation_with_one_result_and_one_undo(self):
        initial = make_game_folder(self.game)
        with tempfile.TemporaryDirectory() as scratch:
            first = pack({'data/weather/rain.dat': b'rain\n'}, os.path.join(scratch, 'a.vkt'))
            second = pack({'data/weather/snow.dat': b'snow\n'}, os.path.join(scratch, 'b.vkt'))
        with zipfile.ZipFile(os.path.join(self.game, 'addons/weather.zip'), 'w') as container:
            container.writestr('weather_part1.vkt', first)
            container.writestr('script>.vkt', second)
        initial = snapshot(self.game)
        self.open_page(self.game)
        self.addon_card('addons/weather.zip').find_element('css selector', '.plan-button').click()
        self.wait.until(lambda b: self.find('#plan-heading').text == 'Before installing addons/weather.zip')
        self.run_job(self.find('#install').click)
        # One result, by the number of the one row.
        self.assertIn('Installed as #1.', self.find('#job-result').text)
        rows = self.find_all('#history-table tbody tr')
        self.assertEqual([r.get_attribute('data-id') for r in rows], ['1'])
        self.assertEqual(rows[0].find_element('css selector', '.name .path').text, 'addons/weather.zip')
        self.assertEqual([m.text for m in rows[0].find_elements('css selector', '.members li')],
                         ['weather_part1.vkt', 'script>.vkt'])
        self.assertIn('Installed (#1)', self.addon_card('addons/weather.zip').text)
        # Its files, member by member.
        rows[0].find_element('css selector', '.files-button').click()
        self.wait.until(lambda b: self.find('#details').is_displayed())
        self.assertEqual(len(self.find_all('#details-members button')), 2)
        self.assertIn('data/weather/rain.dat', self.find('#details-table').text)
        self.find_all('#details-members button')[1].click()
        self.wait.until(lambda b: 'data/weather/snow.dat' in self.find('#details-table').text)
        # One undo takes both archives back.
        self.history_row('weather.zip').find_element('css selector', '.undo-button').click()
        self.wait.until(lambda b: self.find('#undo-dialog').is_displayed())
        self.assertEqual(sorted(r.find_element('css selector', '.path').text
                                for r in self.find_all('#undo-preview tbody tr')),
                         ['data/weather/rain.dat', 'data/weather/snow.dat'])
        self.run_job(self.find('#undo-confirm').click)
        self.assertIn('Installation #1 undone.', self.find('#job-result').text)
        self.assertIn('undone', self.history_row('weather.zip').text)
        self.assert_folder(initial)


class CodePageTest(PageTest):

    def test_a_description_in_another_code_page_names_the_setting_that_reads_it(self):
        make_game_folder(self.game)
        # Packed where the code page is 1251: its description is in 1251's bytes.
        elsewhere = os.path.join(self.scratch, 'cyrillic-game')
        for path, data in {**MARKERS, 'inf/app.ini': b'[vived]\nCodePage=1251\n'}.items():
            write(os.path.join(elsewhere, path), data)
        write(os.path.join(elsewhere, 'src/data/x.txt'), b'x\n')
        subprocess.run([options.vkt, 'pack', 'src', '-o', os.path.join(self.game, 'addons/russian.vkt'),
                        '--description', 'Привет мир'], cwd=elsewhere, check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.open_page(self.game)
        card = self.addon_card('addons/russian.vkt')
        note = card.find_element('css selector', '.code-page')
        self.assertEqual(note.get_attribute('data-code-page'), '1251')
        self.assertIn('CodePage=1251', note.text)
        self.assertFalse(self.addon_card('addons/lakeside.vkt').find_elements('css selector', '.code-page'))


class StaleAnswerTest(PageTest):

    def test_an_older_answer_never_overwrites_a_newer_one(self):
        make_game_folder(self.game)
        self.open_page(self.game)
        # The first verify is answered late, and says what no check found.
        self.browser.execute_script("""
            const real = window.fetch;
            let first = true;
            window.fetch = async (path, options) => {
              if (first && String(path).startsWith('/api/verify')) {
                first = false;
                await new Promise((resolve) => setTimeout(resolve, 1500));
                return new Response(JSON.stringify({ state: 'done', read: 1, total: 1, offset: 0,
                  changed: 1, asInstalled: 0, files: [{ path: 'STALE', state: 'changed', installation: 9 }] }));
              }
              return real(path, options);
            };""")
        self.find('#verify-run').click()
        self.find('#verify-run').click()
        self.wait.until(lambda b: self.find('#verify-result').get_attribute('data-state') == 'done')
        time.sleep(2)
        self.assertIn('Every installed file', self.find('#verify-result').text)
        self.assertNotIn('STALE', self.find('#verify-result').text)


class OpenFromTheAddressTest(PageTest):

    def test_open_in_the_address_opens_that_add_ons_plan(self):
        make_game_folder(self.game)
        self.window = Window(self.game)
        self.browser.get(self.window.address + '#open=lakeside.vkt')
        self.wait.until(lambda b: self.find('#plan-heading').text == 'Before installing addons/lakeside.vkt')
        self.assertEqual(self.focused().get_attribute('id'), 'plan-heading')


class WhatThePlayerIsToldTest(PageTest):

    def install_by_launcher(self, file, form):
        job = self.window.request(f'/api/addons/{self.window.addon_id(file)}/install', form)['job']
        self.wait.until(lambda b: self.window.request(f'/api/job?job={job}')['state'] in ('done', 'failed'))

    def test_kept_files_many_installs_and_a_journal_that_cannot_be_read(self):
        make_game_folder(self.game)
        pack({'data/maps/lake.dat': b'another lake\n'}, os.path.join(self.game, 'addons/small.vkt'))
        self.window = Window(self.game)
        # Every file kept: nothing changed, nothing to undo.
        self.install_by_launcher('addons/small.vkt', {'replace': 'never'})
        for _ in range(4):
            self.install_by_launcher('addons/small.vkt', {'replace': 'always'})
        self.browser.get(self.window.address)
        self.wait.until(lambda b: b.execute_script('return document.body.dataset.ready'))
        first = self.history_row('small.vkt')
        rows = {r.get_attribute('data-id'): r for r in self.find_all('#history-table tbody tr')}
        self.assertIn('nothing changed', rows['1'].text)
        self.assertFalse(rows['1'].find_elements('css selector', '.undo-button'))
        self.assertTrue(rows['5'].find_elements('css selector', '.undo-button'))
        self.assertTrue(first)
        # The card names the newest few and how many in all.
        self.assertIn('Installed 5 times (newest #5, #4, #3, …)', self.addon_card('addons/small.vkt').text)

        # A journal that cannot be read: the install says it cannot be undone.
        with open(os.path.join(self.game, '.vived/journal.db'), 'wb') as journal:
            journal.write(b'not a journal at all' * 100)
        self.addon_card('addons/forest.zip').find_element('css selector', '.plan-button').click()
        self.wait.until(lambda b: self.find('#plan-heading').text == 'Before installing addons/forest.zip')
        self.run_job(self.find('#install').click)
        self.assertIn('the journal did not record it', self.find('#job-result .not-journaled').text)


class FolderStateTest(PageTest):

    def test_the_page_shows_while_another_program_holds_the_folder(self):
        import fcntl
        make_game_folder(self.game)
        os.makedirs(os.path.join(self.game, '.vived'))
        self.open_page(self.game)
        self.assertFalse(self.find('#lock-note').is_displayed())
        # The writer lock of vived and vkt: the first byte of .vived/lock.
        with open(os.path.join(self.game, '.vived/lock'), 'wb') as lock:
            fcntl.lockf(lock, fcntl.LOCK_EX | fcntl.LOCK_NB, 1, 0)
            self.wait.until(lambda b: self.find('#lock-note').is_displayed())
            fcntl.lockf(lock, fcntl.LOCK_UN, 1, 0)
        self.wait.until(lambda b: not self.find('#lock-note').is_displayed())


class NotAGameFolderTest(PageTest):

    def test_the_page_says_what_is_missing_and_takes_a_typed_folder(self):
        initial = make_game_folder(self.game)
        elsewhere = os.path.join(self.scratch, 'elsewhere')
        os.makedirs(elsewhere)
        self.open_page(elsewhere)
        self.wait.until(lambda b: self.find('#not-game').is_displayed())
        missing = [item.text for item in self.find_all('#missing li')]
        self.assertEqual(sorted(missing), sorted(MARKERS))
        self.assertTrue(self.find('#install').get_attribute('disabled') is not None)
        # Nothing to add, list, undo or check outside a game folder.
        views = ('#drop-zone', '#history', '#conflicts', '#verify')
        self.assertEqual([self.find(view).is_displayed() for view in views], [False] * 4)

        self.find('#folder-path').send_keys(self.scratch)
        self.find('#folder-form button').click()
        self.wait.until(lambda b: self.find('#error').is_displayed())
        self.assertFalse(self.find_all('.addon'))

        self.find('#folder-path').clear()
        self.find('#folder-path').send_keys(self.game)
        self.find('#folder-form button').click()
        self.addon_card('addons/lakeside.vkt')
        self.assertFalse(self.find('#not-game').is_displayed())
        self.assertEqual([self.find(view).is_displayed() for view in views], [True] * 4)
        self.assert_folder(initial)


class OpenAFileTest(PageTest):
    """vkt window --open FILE, as a double-click on an add-on runs it."""

    def plan_shown_for(self, file):
        self.wait.until(lambda b: self.find('#plan').is_displayed()
                        and self.text_of('#plan-heading') == f'Before installing {file}')

    def test_a_file_from_elsewhere_is_copied_its_plan_shown_and_handed_to_the_window(self):
        initial = make_game_folder(self.game)
        downloads = os.path.join(self.scratch, 'Downloads')
        os.makedirs(downloads)
        # Named as an add-on of the game folder, with other bytes.
        taken = pack({'stone/wall.txt': b'stone\n'}, os.path.join(downloads, 'lakeside.vkt'))
        other = pack({'stone/gate.txt': b'gate\n'}, os.path.join(downloads, 'gate.vkt'))
        third = pack({'stone/tower.txt': b'tower\n'}, os.path.join(downloads, 'tower.vkt'))

        # No game folder known yet: the page asks, and the file comes with it.
        self.open_page(downloads, '--open', 'lakeside.vkt')
        self.wait.until(lambda b: self.find('#not-game').is_displayed())
        self.find('#folder-path').send_keys(self.game)
        self.find('#folder-form button').click()
        self.plan_shown_for('addons/lakeside (2).vkt')
        self.assertIn('stone/wall.txt', self.text_of('#plan-table'))
        self.assert_folder({**initial, 'addons/lakeside (2).vkt': taken})
        self.window.stop()

        # The game folder last used, without being named.
        self.open_page(downloads, '--open', os.path.join(downloads, 'gate.vkt'))
        self.assertIn('#open=addons%2Fgate.vkt', self.window.address)
        self.plan_shown_for('addons/gate.vkt')
        self.assertNotIn('#open', self.browser.current_url, 'a reload shows the page, not the plan')

        # A second --open while that window serves the folder: handed to it.
        handing = subprocess.run([options.vkt, 'window', '--no-browser', '--open', 'tower.vkt'],
                                 cwd=downloads, capture_output=True, text=True, timeout=60)
        self.assertEqual(handing.returncode, 0, handing.stderr)
        base = self.window.address.split('#')[0]
        self.assertEqual(handing.stdout, f'vkt window: serving {base}#open=addons%2Ftower.vkt\n')
        self.browser.get(handing.stdout.split()[-1])
        self.plan_shown_for('addons/tower.vkt')
        self.assert_folder({**initial, 'addons/lakeside (2).vkt': taken, 'addons/gate.vkt': other,
                            'addons/tower.vkt': third})
        self.window.stop()

        # Outside a game folder, the page offers the folders used before.
        self.open_page(downloads)
        self.wait.until(lambda b: self.find('#not-game').is_displayed())
        offered = [option.get_attribute('value') for option in self.find_all('#known-folders option')]
        self.assertEqual(offered, [self.game])


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument('--vkt', required=True, help='the vkt program')
    parser.add_argument('--screenshots', help='folder for the light and dark screenshots')
    known, rest = parser.parse_known_args()
    options.vkt = os.path.abspath(known.vkt)
    options.screenshots = known.screenshots and os.path.abspath(known.screenshots)
    if not CHROMIUM or not CHROMEDRIVER:
        print('SKIPPED: the browser test needs chromium and chromedriver '
              '(scripts/setup.sh installs chromium, chromium-driver and python3-selenium)')
        return SKIP
    result = unittest.main(argv=[sys.argv[0], *rest], exit=False, verbosity=2).result
    return 0 if result.wasSuccessful() else 1


if __name__ == '__main__':
    sys.exit(main())
