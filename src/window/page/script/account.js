// The account area: signing in, the signed-in menu, the form's own check.

// The account area, rebuilt only when what it shows changes so typing keeps its focus.
function renderAccount() {
  const s = mem.state;
  const mode = !hasAccount() ? 'none' : s.signing_in ? 'signing' : s.signed_in ? 'in' : 'out';
  const key = [mode, Boolean(s && s.unconfirmed), mem.accountMenuOpen].join('/');
  const area = $('account');
  area.classList.toggle('form-open', mem.formOpen);
  if (key !== mem.accountKey) {
    mem.accountKey = key;
    morph(area, accountKids(mode, Boolean(s && s.unconfirmed)));
  }
  if (mode === 'out') drawFormCheck();
}

function accountKids(mode, unconfirmed) {
  if (mode === 'none') return [];
  if (mode === 'signing') {
    return [
      h('div.signing', { title: t('Signing in to your Morvale account'), role: 'status' }, h('span.spinner', { 'aria-hidden': 'true' }), t('Signing in…')),
      h('button.secondary.small', { type: 'button', 'data-do': 'cancelSignIn' }, t('Cancel')),
    ];
  }
  if (mode === 'in') {
    const tip = unconfirmed ? t("Your email address isn't confirmed yet: open the email we sent you") : t('Signed in to your Morvale account');
    const menu = mem.accountMenuOpen
      ? h('div.account-menu.menu', { id: 'account-menu', role: 'group', 'aria-label': t('Your account') },
          unconfirmed && [
            h('p.menu-note', {}, icon('mail'), t('Confirm your email address: open the email we sent you.')),
            h('button.menu-item', { type: 'button', 'data-do': 'resend' }, t('Send it again')),
          ],
          h('button.menu-item', { type: 'button', 'data-do': 'signOut' }, t('Sign out')))
      : null;
    return [
      h('div.account-wrap', {},
        h('button.avatar-button', { type: 'button', 'data-do': 'accountMenu', title: tip, 'aria-expanded': String(mem.accountMenuOpen), 'aria-haspopup': 'true', 'aria-controls': 'account-menu' },
          h('span.avatar', {}, icon('user'), unconfirmed && h('span.avatar-dot', { 'aria-hidden': 'true' })),
          h('span.avatar-words', {}, t('Signed in')), icon('chevron')),
        menu),
    ];
  }
  return [
    h('div.signin-wrap', {},
      h('button.main.small.signin-toggle', { type: 'button', 'data-do': 'toggleForm', 'aria-expanded': String(mem.formOpen), 'aria-controls': 'signin-form' }, icon('lock'), t('Sign in')),
      h('form.signin-form', { id: 'signin-form', 'aria-label': t('Sign in to your Morvale account'), novalidate: true, 'data-do': 'signIn' },
        // A refused sign-in draws the form anew: what the player typed as
        // the email stays (the password does not).
        h('input.field', { id: 'signin-email', type: 'email', name: 'email', placeholder: t('Email address'), 'aria-label': t('Email address'), autocomplete: 'username', spellcheck: 'false', value: mem.signinEmail || undefined }),
        h('input.field', { id: 'signin-password', type: 'password', name: 'password', placeholder: t('Password'), 'aria-label': t('Password'), autocomplete: 'current-password' }),
        h('button.main.small', { type: 'submit' }, t('Sign in')),
        h('div.signin-links', {},
          h('button.link', { type: 'button', 'data-do': 'page', 'data-page': 'signup' }, t('Create an account')),
          h('button.link', { type: 'button', 'data-do': 'page', 'data-page': 'reset' }, t('Forgot your password?'))),
        h('p.form-check', { id: 'form-check', role: 'alert' }))),
  ];
}

function formFields() {
  return { email: $('signin-email'), password: $('signin-password') };
}
function checkWords(email, password) {
  const noEmail = email.trim() === '';
  const noPassword = password === '';
  if (noEmail && noPassword) return t('Enter your email address and your password.');
  if (noPassword) return t('Enter your password.');
  if (noEmail) return t('Enter your email address.');
  return '';
}
function drawFormCheck() {
  const { email, password } = formFields();
  const check = $('form-check');
  if (!email || !check) return;
  const on = mem.formCheck !== '';
  email.classList.toggle('invalid', on && email.value.trim() === '');
  password.classList.toggle('invalid', on && password.value === '');
  email.setAttribute('aria-invalid', String(on && email.value.trim() === ''));
  password.setAttribute('aria-invalid', String(on && password.value === ''));
  if (check.textContent !== mem.formCheck) check.textContent = mem.formCheck;
  show(check, on);
}

async function accountCall(name, args = []) {
  mem.accountRefusal = '';
  render();
  mem.accountRefusal = await ask(name, args);
  render();
}

function signIn() {
  const { email, password } = formFields();
  const words = checkWords(email.value, password.value);
  if (words) {
    mem.formCheck = words;
    drawFormCheck();
    (email.value.trim() === '' ? email : password).focus();
    return;
  }
  const e = email.value;
  const p = password.value;
  mem.signinEmail = e;
  password.value = '';
  mem.formCheck = '';
  drawFormCheck();
  accountCall('morvaleSignIn', [e, p]);
}

function openSignInForm() {
  mem.formOpen = true;
  render();
  const { email, password } = formFields();
  if (!email) return;
  const form = $('signin-form');
  (email.value.trim() === '' || password.value !== '' ? email : password).focus();
  form.classList.add('marked');
  clearTimeout(mem.formMarkTimer);
  mem.formMarkTimer = setTimeout(() => form.classList.remove('marked'), 1600);
}
