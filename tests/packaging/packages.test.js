'use strict';
// The Debian packages as cpack builds them: what each holds and depends on, and the server
// package's systemd unit command line, run from the unpacked package with the flags of its
// defaults file, answering an Engine.IO handshake; and lintian's verdict on both. Nothing is
// installed into the system.
const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { execFileSync, spawn, spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { buildDir } = require('../support/paths');
const { freePort } = require('../support/desktop');
const { stopProcess, LISTEN_LINE } = require('../support/server');

const run = (cmd, args, opts = {}) => execFileSync(cmd, args, { encoding: 'utf8', timeout: 600000, ...opts });

/** systemd's EnvironmentFile reading for the simple cases: KEY=VALUE, KEY="VALUE", comments. */
function readEnvironmentFile(text) {
  const env = {};
  for (const line of text.split('\n')) {
    const m = /^\s*([A-Za-z_][A-Za-z0-9_]*)=(.*)$/.exec(line);
    if (!m || /^\s*[#;]/.test(line)) continue;
    let value = m[2].trim();
    if (/^".*"$/.test(value) || /^'.*'$/.test(value)) value = value.slice(1, -1);
    env[m[1]] = value;
  }
  return env;
}

/** An ExecStart line as systemd expands it: "$VAR" becomes the variable's words. */
function expandExecStart(line, env) {
  return line.trim().split(/\s+/).flatMap((word) => {
    const m = /^\$\{?([A-Za-z_][A-Za-z0-9_]*)\}?$/.exec(word);
    return m ? (env[m[1]] ?? '').split(/\s+/).filter(Boolean) : [word];
  });
}

function unitSettings(text) {
  const settings = {};
  for (const line of text.split('\n')) {
    const m = /^([A-Za-z]+)=(.*)$/.exec(line);
    if (m) (settings[m[1]] ??= []).push(m[2]);
  }
  return settings;
}

describe('Debian packages', { timeout: 900000 }, () => {
  const work = fs.mkdtempSync(path.join(os.tmpdir(), 'moravel-packages-'));
  const debs = {};
  before(() => {
    run('cpack', ['--config', path.join(buildDir, 'CPackConfig.cmake'), '-B', work]);
    for (const name of fs.readdirSync(work).filter((f) => f.endsWith('.deb'))) {
      debs[run('dpkg-deb', ['-f', path.join(work, name), 'Package']).trim()] = path.join(work, name);
    }
  });
  after(() => fs.rmSync(work, { recursive: true, force: true }));

  const files = (name) => run('dpkg-deb', ['-c', debs[name]]).split('\n')
    .map((l) => l.split(/\s+/).slice(5).join(' ')).filter((f) => f && !f.endsWith('/'));
  const field = (name, key) => run('dpkg-deb', ['-f', debs[name], key]).trim();

  it('builds moravel and moravel-signal', () => {
    assert.deepEqual(Object.keys(debs).sort(), ['moravel', 'moravel-signal']);
    for (const name of Object.keys(debs)) {
      assert.equal(field(name, 'Version'), '0.1.0');
      assert.match(field(name, 'Maintainer'), /<.+@.+>/);
    }
  });

  it('moravel holds the executable, manual page, desktop entry, icons and licences, and needs the web engine', () => {
    const held = files('moravel');
    for (const file of ['./usr/bin/moravel', './usr/share/man/man1/moravel.1.gz',
      './usr/share/applications/com.moravel.app.desktop',
      './usr/share/icons/hicolor/32x32/apps/com.moravel.app.png',
      './usr/share/icons/hicolor/128x128/apps/com.moravel.app.png',
      './usr/share/icons/hicolor/256x256/apps/com.moravel.app.png',
      './usr/share/doc/moravel/copyright', './usr/share/doc/moravel/changelog.gz',
      './usr/share/doc/moravel/licenses/Font-Awesome-Free.txt',
      './usr/share/doc/moravel/licenses/Montserrat-OFL.txt']) {
      assert.ok(held.includes(file), `${file} among ${held.join(' ')}`);
    }
    assert.ok(!held.some((f) => f.includes('moravel-signal')), 'no server in the client package');
    const depends = field('moravel', 'Depends').split(/,\s*/).map((d) => d.split(' ')[0]);
    for (const pkg of ['libqt6webenginecore6', 'libqt6webenginewidgets6', 'libqt6webenginecore6-bin',
      'libqt6webengine6-data', 'libqt6webchannel6', 'libbrotli1']) {
      assert.ok(depends.includes(pkg), `${pkg} among ${depends.join(', ')}`);
    }
  });

  it('moravel-signal holds the server, its manual page, unit and defaults file (kept on upgrade)', () => {
    const held = files('moravel-signal');
    for (const file of ['./usr/bin/moravel-signal', './usr/share/man/man1/moravel-signal.1.gz',
      './lib/systemd/system/moravel-signal.service',
      './etc/default/moravel-signal', './usr/share/doc/moravel-signal/copyright']) {
      assert.ok(held.includes(file), `${file} among ${held.join(' ')}`);
    }
    assert.ok(!held.includes('./usr/bin/moravel'), 'no client in the server package');
    assert.ok(field('moravel-signal', 'Depends').includes('libssl3'));
    const control = path.join(work, 'control');
    run('dpkg-deb', ['-e', debs['moravel-signal'], control]);
    assert.equal(fs.readFileSync(path.join(control, 'conffiles'), 'utf8').trim(), '/etc/default/moravel-signal');
  });

  it('apt would install both as they are: their dependencies resolve', () => {
    const r = spawnSync('apt-get', ['install', '--simulate', '-q', debs.moravel, debs['moravel-signal']],
      { encoding: 'utf8', timeout: 120000 });
    assert.equal(r.status, 0, `${r.stdout}${r.stderr}`);
    for (const name of ['moravel', 'moravel-signal']) assert.match(r.stdout, new RegExp(`^Conf ${name} \\(0\\.1\\.0 `, 'm'), r.stdout);
  });

  it('both pass lintian without errors or warnings', () => {
    const r = spawnSync('lintian', ['--fail-on', 'error,warning', '--tag-display-limit', '0',
      debs.moravel, debs['moravel-signal']], { encoding: 'utf8', timeout: 600000 });
    assert.equal(r.status, 0, `lintian ended with ${r.status ?? r.error}:\n${r.stdout}${r.stderr}`);
    assert.doesNotMatch(r.stdout, /^[EW]: /m, r.stdout);
  });

  it('the unit is hardened and its command line, run from the package, answers a handshake', async () => {
    const root = path.join(work, 'root');
    run('dpkg-deb', ['-x', debs['moravel-signal'], root]);
    const unit = unitSettings(fs.readFileSync(path.join(root, 'lib/systemd/system/moravel-signal.service'), 'utf8'));
    for (const [key, value] of Object.entries({
      DynamicUser: 'yes', NoNewPrivileges: 'yes', ProtectSystem: 'strict', ProtectHome: 'yes',
      PrivateTmp: 'yes', PrivateDevices: 'yes', CapabilityBoundingSet: '', LimitNOFILE: '65536',
      EnvironmentFile: '-/etc/default/moravel-signal',
    })) {
      assert.deepEqual(unit[key], [value], key);
    }
    assert.ok(unit.RestrictAddressFamilies[0].split(' ').includes('AF_INET'));
    // systemd's own exposure score of the unit as packaged, from 0 (nothing exposed) to 10; the
    // threshold counts tenths. What is left is the network, which a server needs, and the
    // resource calls that raise its descriptor limit: about 1.4.
    const score = spawnSync('systemd-analyze', ['security', '--offline=yes', '--threshold=20', `--root=${root}`,
      path.join(root, 'lib/systemd/system/moravel-signal.service')], { encoding: 'utf8', timeout: 60000 });
    assert.equal(score.status, 0, `${score.stdout}${score.stderr}`);
    assert.match(score.stdout, /Overall exposure level for moravel-signal\.service: \d+\.\d/, score.stdout);

    // The defaults file as an administrator would edit it: the same flags, another port, and a
    // state folder of the test's own in place of the unit's.
    const port = await freePort();
    const stateDir = path.join(work, 'state');
    fs.mkdirSync(stateDir);
    const defaults = fs.readFileSync(path.join(root, 'etc/default/moravel-signal'), 'utf8');
    assert.match(defaults, /^MORAVEL_SIGNAL_ARGS="--host 127\.0\.0\.1 --port 3000 --state-dir \/var\/lib\/moravel-signal"$/m);
    assert.deepEqual(unit.StateDirectory, ['moravel-signal']);
    const env = readEnvironmentFile(defaults.replace('--port 3000', `--port ${port}`)
      .replace('/var/lib/moravel-signal', stateDir));
    const [program, ...args] = expandExecStart(unit.ExecStart[0], env);
    assert.equal(program, '/usr/bin/moravel-signal');
    // Started with a soft descriptor limit below the hard one (the unit's, or this machine's
    // where that is lower and cannot be raised here): the server raises it to the hard one.
    const hard = Math.min(Number(unit.LimitNOFILE[0]), Number(run('sh', ['-c', 'ulimit -Hn']).trim()));
    const child = spawn('prlimit', [`--nofile=1024:${hard}`, '--',
      path.join(root, program), ...args], { stdio: ['ignore', 'pipe', 'pipe'] });
    let out = '';
    child.stdout.on('data', (d) => { out += d; });
    child.stderr.on('data', (d) => { out += d; });
    try {
      const deadline = Date.now() + 10000;
      while (!LISTEN_LINE.test(out) && Date.now() < deadline && child.exitCode === null) {
        await new Promise((r) => setTimeout(r, 50));
      }
      assert.match(out, new RegExp(`listening on http://127\\.0\\.0\\.1:${port}`), out);
      assert.match(out, new RegExp(`descriptor limit ${hard}\\b`), out);
      const res = await fetch(`http://127.0.0.1:${port}/socket.io/?EIO=4&transport=polling`);
      assert.equal(res.status, 200);
      const body = await res.text();
      assert.equal(body[0], '0', body);
      const open = JSON.parse(body.slice(1));
      assert.ok(open.sid && open.upgrades.includes('websocket'), body);
      assert.ok(fs.readdirSync(stateDir).includes('identities.sqlite3'), 'the bindings are kept in the state folder');
    } finally {
      await stopProcess(child);
    }
  });
});
