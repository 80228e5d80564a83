// =============================================================================================
// News and the online count
//   site: GET /launcher/news (apiRequest)
// =============================================================================================

function newsItem(entry) {
  const picture = resolveMediaUrl(entry.imageUrl);
  const post = resolveMediaUrl(entry.url);
  const link = document.createElement('a');
  link.className = 'news-item';
  link.href = post && isSafeHttpUrl(post) ? post : SITE_ROOT;
  const img = document.createElement('img');
  img.className = 'news-item__img';
  img.alt = '';
  img.onerror = () => {
    img.onerror = null;
    img.src = 'images/hero.jpg';
  };
  img.src = picture && isSafeHttpUrl(picture) ? picture : 'images/hero.jpg';
  const body = document.createElement('div');
  body.className = 'news-item__body';
  const title = document.createElement('p');
  title.className = 'news-item__title';
  title.textContent = entry.title ? String(entry.title) : 'Новость TELVAR';
  const date = document.createElement('p');
  date.className = 'news-item__date';
  date.textContent = entry.date ? String(entry.date) : '—';
  const more = document.createElement('p');
  more.className = 'news-item__more';
  more.textContent = 'Подробнее →';
  body.append(title, date, more);
  link.append(img, body);
  return link;
}

// The status box's two figures at one size: the style's, or the largest below it at which both
// fit their columns, so that a long count stays inside the box.
const FIGURE_MIN_PX = 12;
function fitStatusFigures() {
  const numbers = Array.from(document.querySelectorAll('.server-status__number'));
  // Not laid out while its screen is hidden: fitted once it shows (watchStatusFigures).
  if (numbers.length === 0 || numbers.some((n) => n.clientWidth === 0)) return;
  for (const n of numbers) n.style.fontSize = '';
  let size = parseFloat(getComputedStyle(numbers[0]).fontSize);
  while (size > FIGURE_MIN_PX && numbers.some((n) => n.scrollWidth > n.clientWidth)) {
    size -= 1;
    for (const n of numbers) n.style.fontSize = size + 'px';
  }
}

// Fits the figures again when the box comes on screen (before it is drawn) and whenever a font
// has loaded (the figures' own face may come after the fallback was measured).
function watchStatusFigures() {
  const box = byId('server-status-box');
  if (!box) return;
  if (window.ResizeObserver) new ResizeObserver(() => fitStatusFigures()).observe(box);
  if (document.fonts) document.fonts.addEventListener('loadingdone', () => fitStatusFigures());
}

async function loadNewsAndOnline() {
  const list = byId('news-list');
  const allLink = byId('all-news-link');
  const stateText = byId('server-state-text');
  const online = byId('online-count');
  const total = byId('total-count');
  if (!list || !allLink || !stateText || !online) return;
  watchStatusFigures();
  try {
    const answer = await apiRequest('/launcher/news');
    if (answer && answer.server && typeof answer.server === 'object') {
      const server = answer.server;
      const isOnline = Boolean(server.isOnline);
      stateText.textContent = isOnline ? '● Онлайн' : '● Оффлайн';
      stateText.classList.toggle('server-status__text--online', isOnline);
      stateText.classList.toggle('server-status__text--offline', !isOnline);
      online.textContent = String(Number(server.online) || 0);
      // The second figure: the community's registered players, when the site names them.
      if (total && server.total !== undefined && server.total !== null && Number.isFinite(Number(server.total))) {
        total.textContent = String(Number(server.total));
      }
      fitStatusFigures();
    }
    if (answer && Array.isArray(answer.news) && answer.news.length > 0) {
      for (const old of list.querySelectorAll('.news-item')) old.remove();
      for (const entry of answer.news.slice(0, 3)) {
        if (entry && typeof entry === 'object') list.insertBefore(newsItem(entry), allLink);
      }
    }
  } catch (e) {
    console.warn('the news could not be loaded', e);
  }
}
